#pragma once

// The error handling that the JPEG encoder and decoder share: libjpeg's default error handler
// ends the process, and its warnings go to the standard error stream. Included only by the
// two sources that call libjpeg.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace qvnx::image::codec {

// An error manager whose error exit jumps back to the setjmp of `jump`.
struct JumpingErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] inline void jumpBack(j_common_ptr info)
{
    auto* manager = reinterpret_cast<JumpingErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

// The callers report failures themselves; libjpeg's messages are dropped.
inline void dropMessage(j_common_ptr) {}

// Points `err` at the manager, with the jumping exit and no messages.
inline jpeg_error_mgr* jumpingErrors(JumpingErrorManager& manager)
{
    jpeg_error_mgr* errors = jpeg_std_error(&manager.base);
    errors->error_exit = jumpBack;
    errors->output_message = dropMessage;
    return errors;
}

} // namespace qvnx::image::codec
