#pragma once

// The embedded JSON schemas of the three configuration documents. Each is one ASCII line
// (", " between members, ": " after keys), generated from the settings record tables on
// first use and kept for the rest of the run. The nodes mirror the records member by member,
// annotated with "level", "settingid" and "default"; validation reads only the draft-07
// keywords (config/SchemaValidator.h).
//
// Integer nodes state the bounds of the 32-bit settings they fill ("minimum" -2147483648 and
// "maximum" 2147483647 where a row gives none), so a document cannot hand a setting a number
// that would wrap when read.

namespace qvnx::settings {

// "Quorvane 3D Processing Schema", root SProcessor.
const char* processingSchemaText();
// "Quorvane Image Rendering Schema", root SRenderer.
const char* renderingSchemaText();
// "qvnx System Configuration Schema", root SSystem.
const char* systemSchemaText();

} // namespace qvnx::settings
