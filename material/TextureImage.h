#pragma once

#include "material/Image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnmat {

// The pixel store behind every texture, with a record of where its encoded form lives (a
// file or an encoded file in memory). An image made from a path reads its header or
// decodes itself on first use; images from memory or computed pixels are created decoded
// and keep their source only so that an exporter can refer to or copy the input.
//
// No lock guards the state changes: an image that several threads read has to be decoded
// before they start. Held by shared pointer.
class TextureImage {
public:
    enum State : std::int32_t {
        NotRead = 0,    // nothing read
        Failed = 1,     // the last header read or decode failed
        HeaderRead = 2, // width, height and pixel type valid, no pixels
        Decoded = 3,
    };

    // Where the encoded form of the image lives.
    struct ImageSource {
        enum Kind : std::int32_t { None = 0, File = 1, Memory = 2 };

        std::int32_t kind = None;
        // Which channels of the encoded source this record stands for.
        std::int32_t channelMask = 15;
        // The file name's extension (File) or the format given with the bytes (Memory).
        std::string format;
        std::string path;                                 // File only
        std::shared_ptr<std::vector<std::uint8_t>> bytes; // Memory only

        // The path for a File source, else "".
        std::string getPath() const;
        // The shared bytes of a Memory source, else empty.
        std::shared_ptr<std::vector<std::uint8_t>> getCompressedBlob() const;
        // None: true; Memory: bytes present and a format; File (and any other kind): the
        // path names an existing file system entry.
        bool isAvailable() const;
        // Every red, green and blue bit of the mask is in channelMask (alpha is not compared).
        bool coversChannels(int mask) const;
        // Same kind, channel mask, format and path, and the same shared byte buffer.
        bool equals(const ImageSource& other) const;
    };

    // NotRead, 0 x 0, pixel type RGBA32F, no pixels, source None with mask 15, channel mask 0.
    TextureImage();
    // NotRead with a File source; name = file name without extension. No file access.
    TextureImage(const std::string& path, bool dropOpaqueAlpha);
    // Decoded with zeroed pixels and row order 0; channel mask and source mask = the given
    // mask, or the type's own for 0xffff. Throws std::bad_alloc when the pixels cannot be
    // allocated.
    TextureImage(std::uint64_t width, std::uint64_t height, PixelType type, std::int32_t channelMask);
    // Decoded with a copy of the record's pixels; channel mask = the type's mask.
    explicit TextureImage(const Image& image);

    static constexpr std::int32_t kTypeMask = 0xffff;

    // Header queries; each first runs ensureHeader. 0 (type 0, one channel) when the header
    // cannot be had.
    std::uint64_t getWidth();
    std::uint64_t getHeight();
    std::int32_t getPixelType();
    int getChannelCount();

    // Brings the image into the state the caller needs; see the state table in the source.
    bool ensureHeader();
    // A file that cannot be decoded is named on the error stream unless reportFailure is
    // false (an importer that leaves the texture out names it with its material).
    bool ensureDecoded(bool reportFailure = true);
    // Decodes when needed and returns the record whatever the outcome (a failed image has no
    // pixels).
    Image& getImage();
    // The record as it is held now, without reading anything.
    const Image& heldImage() const { return image_; }

    // True only for a decoded RGBA8 or RGBA32F image with some alpha that is not opaque.
    // Reads the header of an unread image; decodes only when decode is set.
    bool hasAlpha(bool decode);

    State getState() const { return state_; }
    bool getDropOpaqueAlpha() const { return dropOpaqueAlpha_; }
    const ImageSource& getSource() const { return source_; }
    std::int32_t getChannelMask() const { return channelMask_; }
    const std::string& getName() const { return name_; }
    const std::string& getSourceName() const { return sourceName_; }

    // Source File with the path, its extension and the mask; the name follows the path
    // unless it is empty. State and pixels stay.
    void setSourcePath(const std::string& path, std::int32_t channelMask);
    // Source Memory when bytes holds something, else None. The name stays.
    void setSourceBytes(std::shared_ptr<std::vector<std::uint8_t>> bytes, const std::string& format,
                        std::int32_t channelMask);
    // Takes a complete source record as given, format included (the cache loader and the
    // path restriction, which must not derive the format again from the path).
    void setSource(ImageSource source) { source_ = std::move(source); }
    void setName(const std::string& name) { name_ = name; }
    void setSourceName(const std::string& name) { sourceName_ = name; }
    // Takes over a complete record, pixels included. With pixels the image is Decoded and
    // its channel mask becomes the type's; without pixels it is NotRead again.
    void setImage(Image image);
    // Puts back an image as the cache archive stored it: the state, the record and the channel
    // mask exactly as given. Only NotRead and Decoded are stored; a Decoded image may be
    // 0 x 0 without pixels. Any other state is taken as NotRead.
    void restoreStored(State state, Image image, std::int32_t channelMask);
    // Marks the samples as colour (1, sRGB-encoded) or as plain data (any other value)
    // without reading or decoding anything.
    void setColorSpace(std::int32_t colorSpace) { image_.colorSpace = colorSpace; }
    // Called on the source image: the derived image gets a copy of this source, the code as
    // its channel mask and this image's name as its source name.
    void adoptDerivation(TextureImage& derived, std::int32_t code) const;

    // Replaces the first min(bytes per pixel, 3) bytes of every pixel by their complement;
    // decodes first. Meant for 8-bit images; the alpha byte of RGBA8 stays.
    void invertColorChannels();
    // A decoded RGB8 image takes alpha from channel 0 of a decoded 8-bit image and becomes
    // RGBA8 (the alpha image is resampled to this size when they differ); the source is
    // reset. Any other combination returns false and changes nothing. (TextureImageAlpha.cpp)
    bool mergeAlpha(const TextureImage& alpha);

private:
    // Puts a failed image into its published form: 0 x 0 without pixels.
    void markFailed();

    State state_ = NotRead;
    Image image_;
    bool dropOpaqueAlpha_ = false;
    ImageSource source_;
    std::int32_t channelMask_ = 0;
    std::string name_;
    std::string sourceName_;
};

} // namespace qvnmat
