/*
 * Decodes PNG, JPEG, TIFF and WebP data held in memory into top-row-first RGBA pixels, reads only
 * their sizes, and encodes RGB or RGBA pixels as PNG or JPEG bytes. sniff picks the format from
 * the leading bytes, and each decoder checks it again, so a decoder can also be called directly.
 * The libraries' error callbacks write a message into a per-call state struct and longjmp back to
 * a setjmp placed in a small helper. The helper's caller then destroys the library's structs and
 * logs one line. Each decode passes sizeAllowed and allocatePixels before any pixel is written.
 * finishAlpha, or WebP's output mode, then gives alpha the requested straight or premultiplied
 * form, and images without alpha are marked straight.
 */
#include "platform/media/ImageCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// clang-format off
#include <png.h>
#include <jpeglib.h>
#include <jerror.h>
#include <tiffio.h>
#include <webp/decode.h>
// clang-format on

#include "platform/base/Log.h"

namespace plat {

namespace {

// Refuses a zero side, a side over kMaxSide, or more than kMaxPixels in all, and logs which it
// was. Because of the short-circuit, the product is only taken once both sides are within
// kMaxSide.
bool sizeAllowed(const char* kind, uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) {
        logError("%s image has an empty size (%llu x %llu)", kind, (unsigned long long)width,
                 (unsigned long long)height);
        return false;
    }
    if (width > ImageCodec::kMaxSide || height > ImageCodec::kMaxSide ||
        width * height > ImageCodec::kMaxPixels) {
        logError("%s image of %llu x %llu pixels is too large", kind, (unsigned long long)width,
                 (unsigned long long)height);
        return false;
    }
    return true;
}

// Makes a zero-filled buffer of width*height*4 bytes; for example, 640 x 480 gives 1,228,800
// bytes. A bad_alloc becomes a log line and false instead of an exception. The size fields are set
// only once the buffer exists.
bool allocatePixels(DecodedImage& image, uint32_t width, uint32_t height) {
    try {
        image.pixels.assign(size_t(width) * height * 4, 0);
    } catch (const std::bad_alloc&) {
        logError("Out of memory for a %u x %u image", width, height);
        return false;
    }
    image.width = width;
    image.height = height;
    return true;
}

// Converts decoded pixels from the source's alpha form to the requested one. An image without
// alpha keeps its pixels as they are and is marked straight.
void finishAlpha(DecodedImage& image, bool sourcePremultiplied, AlphaMode alpha) {
    const size_t count = size_t(image.width) * image.height;
    if (!image.hasAlpha) {
        image.premultiplied = false;
        return;
    }
    // Only a mismatch converts anything. PNG (a straight source) asked for Premultiplied is
    // premultiplied here, while TIFF's premultiplied raster asked for Premultiplied is left alone.
    if (alpha == AlphaMode::Premultiplied && !sourcePremultiplied) {
        ImageCodec::premultiply(image.pixels.data(), count);
    } else if (alpha == AlphaMode::Straight && sourcePremultiplied) {
        ImageCodec::unpremultiply(image.pixels.data(), count);
    }
    image.premultiplied = alpha == AlphaMode::Premultiplied;
}

// ---- PNG ----

struct PngReadState {
    // The whole file in memory, which pngRead consumes front to back; offset never passes size.
    const uint8_t* data;
    size_t size;
    size_t offset;
    // The message of the last libpng error, empty when there has been none; used for the caller's
    // log line.
    char error[160];
};

// libpng's read callback copies the next length bytes and advances offset. A request for more than
// remains raises a libpng error, which longjmps through pngError, instead of reading past the end.
// size - offset cannot underflow, because offset only grows by lengths that fit.
void pngRead(png_structp png, png_bytep out, size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (length > state->size - state->offset) png_error(png, "file is truncated");
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// Keeps the message and jumps back to the setjmp of whichever helper is running; it never returns
// to libpng.
void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors fail a read.
void pngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and a possible longjmp lives in the caller's frame, so no destructor is skipped.
bool readPngHeader(png_structp png, png_infop info, PngReadState* state, uint32_t* width, uint32_t* height,
                   bool* hasAlpha) {
    // Any libpng error while reading the header or running the checks below returns false here,
    // with its message in state->error.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, state, pngRead);
    // Makes libpng itself refuse a header with a side over kMaxSide before any row is read.
    png_set_user_limits(png, ImageCodec::kMaxSide, ImageCodec::kMaxSide);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
    // channels and depth are still the file's own values, before any transform, so rawBytes
    // measures what the compressed stream must hold.
    const int channels = png_get_channels(png, info);
    *hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    *width = w;
    *height = h;

    // Deflate cannot shrink data by more than about 1032:1, so a header promising more pixels than the file
    // could hold is refused before the pixel buffer is made.
    const uint64_t rawBytes = uint64_t(h) * ((uint64_t(w) * channels * depth + 7) / 8 + 1);
    // A 1000 x 1000 8-bit RGB image needs 1000*(3000+1) = 3,001,000 raw bytes, each row plus its
    // filter byte. A file of 2,906 bytes allows only 2,906*1032+1024 = 3,000,016 bytes, so such a
    // header is refused.
    if (rawBytes > uint64_t(state->size) * 1032 + 1024) {
        std::snprintf(state->error, sizeof state->error, "%u x %u pixels cannot fit in %zu bytes", w, h,
                      state->size);
        return false;
    }

    // The transforms that follow turn every colour type and depth into 8-bit RGBA. Palette and
    // low-depth grey expand to 8 bits, and tRNS becomes an alpha channel. 16-bit samples scale to
    // 8, grey is copied into RGB, and an opaque 0xFF alpha is appended where the file has none.
    png_set_expand(png);
    if (depth == 16) png_set_scale_16(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!*hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image deliver an interlaced image as whole rows by running its passes
    // internally.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After png_read_update_info, the row size includes the transforms. Any size other than 4
    // bytes per pixel would not match the rows that decodePng lays out in its buffer.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
        std::snprintf(state->error, sizeof state->error, "unsupported pixel layout");
        return false;
    }
    return true;
}

// Used by readSize. Unlike readPngHeader, it sets no size limit, so whatever width and height the
// header holds are reported.
bool readPngSize(png_structp png, png_infop info, PngReadState* state, ImageSize* size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, state, pngRead);
    png_read_info(png, info);
    size->width = png_get_image_width(png, info);
    size->height = png_get_image_height(png, info);
    return true;
}

// Decodes all rows into the caller's row pointers, then reads the chunks after the image data. A
// file cut off there still fails through pngRead.
bool readPngPixels(png_structp png, png_infop info, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// ---- JPEG ----

struct JpegErrorState {
    // manager must stay the first member, because the callbacks receive only cinfo->err and cast
    // it back to the whole state.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // Set by jpegEmitMessage when the library warns of a premature end of data.
    bool truncated;
    // The formatted text of the error or the truncation warning; empty when there is none.
    char message[JMSG_LENGTH_MAX];
};

// Replaces the library's exit: it formats the message and jumps to the setjmp in readJpegSize or
// readJpeg.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Levels of 0 and above are trace messages and are ignored; only warnings (level below 0) are
// looked at.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
    if (level < 0) {
        // The library pads a truncated stream with grey and goes on; a cut-off file is refused instead.
        if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
            state->truncated = true;
            (*cinfo->err->format_message)(cinfo, state->message);
        }
        cinfo->err->num_warnings++;
    }
}

// A decompressor whose errors come back to this code (longjmp to err->jump) instead of ending the program.
void prepareJpeg(jpeg_decompress_struct* cinfo, JpegErrorState* err) {
    // Both structs start zeroed, so truncated is false and message is empty before any library
    // call.
    std::memset(cinfo, 0, sizeof *cinfo);
    std::memset(err, 0, sizeof *err);
    cinfo->err = jpeg_std_error(&err->manager);
    // Set after jpeg_std_error, which fills in the defaults that these two replace.
    err->manager.error_exit = jpegErrorExit;
    err->manager.emit_message = jpegEmitMessage;
}

bool readJpegSize(jpeg_decompress_struct* cinfo, JpegErrorState* err, const uint8_t* data, size_t size,
                  ImageSize* out) {
    // A library error returns false here, with err->message filled in by jpegErrorExit.
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    // A premature-end warning counts as failure even when the header itself was read.
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || err->truncated) return false;
    *out = {cinfo->image_width, cinfo->image_height};
    return true;
}

bool readJpeg(jpeg_decompress_struct* cinfo, JpegErrorState* err, const uint8_t* data, size_t size,
              DecodedImage* image) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    // Caps the library's own working memory at 512 MiB for this image.
    cinfo->mem->max_memory_to_use = 512L * 1024 * 1024;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || err->truncated) {
        // Gives decodeJpeg a reason to log.
        std::snprintf(err->message, sizeof err->message, "no image in the data");
        return false;
    }
    if (!sizeAllowed("JPEG", cinfo->image_width, cinfo->image_height)) {
        // sizeAllowed has already logged, so the message is cleared to stop decodeJpeg from
        // writing a second line.
        err->message[0] = 0;
        return false;
    }
    // CMYK and YCCK files are decoded to raw ink values and turned into RGB further down. Every
    // other colour space comes out directly as RGBA with alpha 255.
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(cinfo);
    // Both output spaces give 4 bytes per pixel; this check ties the loop below to the buffer's
    // row size.
    if (cinfo->output_components != 4 || !allocatePixels(*image, cinfo->output_width, cinfo->output_height)) {
        std::snprintf(err->message, sizeof err->message, "unsupported colour layout");
        return false;
    }
    const size_t stride = size_t(image->width) * 4;
    // Each scanline decodes straight into its own row of the buffer, top row first.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = image->pixels.data() + size_t(cinfo->output_scanline) * stride;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
        // A truncation warning raised while reading this row stops the decode.
        if (err->truncated) return false;
    }
    jpeg_finish_decompress(cinfo);
    // The stream's tail is read only by jpeg_finish_decompress, so truncated can still be set
    // here.
    if (err->truncated) return false;
    if (cmyk) {
        // Files written with the Adobe marker store inverted ink amounts.
        const bool inverted = cinfo->saw_Adobe_marker;
        uint8_t* p = image->pixels.data();
        // Each ink is made additive and multiplied by black. Without the marker, c = 0 and k = 0
        // both become 255, and red is (255*255+127)/255 = 255. With the marker, stored c = 255 and
        // k = 128 give (255*128+127)/255 = 128.
        for (size_t i = 0, n = size_t(image->width) * image->height; i < n; ++i, p += 4) {
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            p[0] = uint8_t((c * k + 127) / 255);
            p[1] = uint8_t((m * k + 127) / 255);
            p[2] = uint8_t((y * k + 127) / 255);
            // Alpha is opaque, and decodeJpeg marks the image as having none.
            p[3] = 255;
        }
    }
    return true;
}

// Error state for compression. manager comes first here too, for the same cast back from
// cinfo->err.
struct JpegWriteState {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats the message and jumps back to writeJpeg's setjmp.
void jpegWriteErrorExit(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<JpegWriteState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Compresses top-down rows into a buffer that jpeg_mem_dest allocates and grows. The caller frees
// it with std::free whether or not this succeeds.
bool writeJpeg(jpeg_compress_struct* cinfo, JpegWriteState* err, const uint8_t* pixels, uint32_t width,
               uint32_t height, int channels, int quality, unsigned char** out, unsigned long* outSize) {
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, out, outSize);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = channels;
    // With 4 channels, the fourth byte of each pixel is skipped (RGBX), so alpha is dropped, not
    // encoded.
    cinfo->in_color_space = channels == 4 ? JCS_EXT_RGBX : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space and component count must already
    // be set.
    jpeg_set_defaults(cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    const size_t stride = size_t(width) * channels;
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg takes non-const rows but only reads from them.
        JSAMPROW row = const_cast<uint8_t*>(pixels) + size_t(cinfo->next_scanline) * stride;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// ---- TIFF ----

struct TiffSource {
    // The whole file in memory, with a read position that tiffSeek may move past size; reads from
    // there return 0.
    const uint8_t* data;
    toff_t size;
    toff_t position;
    // The first error libtiff reported; empty while there has been none.
    char error[256];
};

// Copies up to length bytes from the position, fewer at the end of the data. It returns 0 for a
// non-positive length or a position at or past the end.
tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t length) {
    auto* source = static_cast<TiffSource*>(handle);
    if (length <= 0 || source->position >= source->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(length), source->size - source->position);
    std::memcpy(buffer, source->data + source->position, count);
    source->position += count;
    return tsize_t(count);
}

// Writes are refused with -1; the source is opened read-only.
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) {
    return -1;
}

// SEEK_SET uses base 0. An offset that would wrap past UINT64_MAX returns -1 and leaves the
// position alone. For example, SEEK_END on 1000 bytes with offset 24 gives 1024; reads then treat
// that as the end of the data.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->size;
    if (offset > UINT64_MAX - base) return toff_t(-1);
    source->position = base + offset;
    return source->position;
}

// Nothing to close, because the data belongs to the caller.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->size;
}
// Returning 0 offers no mapping, so libtiff reads through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// Keeps only the first error, prefixed with its module, or "tiff" when there is none. Returning 1
// marks the message as handled.
int tiffErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user);
    if (source->error[0] == 0) {
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(source->error, sizeof source->error, "%s: %s", module ? module : "tiff", text);
    }
    return 1;
}

// Warnings are ignored.
int tiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The reader of `source`, with its errors kept in source->error and no allocation over `maxAlloc` bytes;
// null when the options cannot be made or the file cannot be opened.
TIFF* openTiff(TiffSource* source, tmsize_t maxAlloc) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffErrorHandler, source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarningHandler, source);
    // "rm" opens read-only with memory mapping off, which matches tiffMap's refusal.
    TIFF* tiff = TIFFClientOpenExt("memory", "rm", source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    // The options are freed once TIFFClientOpenExt returns, whether or not the file opened.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// ---- PNG writing ----

struct PngWriteState {
    // Grows with each chunk libpng writes; the vector belongs to encodePng.
    std::vector<uint8_t>* out;
    char error[160];
};

// A failed append becomes a libpng error, so encodePng reports it through pngWriteError.
void pngWrite(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    try {
        state->out->insert(state->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// Nothing is buffered here, so a flush has nothing to do.
void pngFlush(png_structp) {}

// The write-side twin of pngError: keeps the message and jumps back to writePng's setjmp.
void pngWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

bool writePng(png_structp png, png_infop info, PngWriteState* state, png_bytep* rows, uint32_t width,
              uint32_t height, int channels) {
    // Any libpng error returns false here, leaving its message in state->error.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, state, pngWrite, pngFlush);
    // 8 bits per sample and no interlace; the colour type follows the channel count, RGBA for 4
    // and RGB for 3.
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace

// Null or too-short data is Unknown. PNG needs its 8-byte signature, and JPEG needs FF D8 followed
// by another marker byte. TIFF takes both byte orders of the classic and BigTIFF headers. WebP
// needs RIFF at offset 0 and WEBP at offset 8; the 4-byte length between them is not checked.
ImageFileFormat ImageCodec::sniff(const uint8_t* data, size_t size) {
    if (!data) return ImageFileFormat::Unknown;
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) return ImageFileFormat::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFileFormat::Jpeg;
    if (size >= 4 && ((std::memcmp(data, "II*\0", 4) == 0) || (std::memcmp(data, "MM\0*", 4) == 0) ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return ImageFileFormat::Tiff;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return ImageFileFormat::WebP;
    return ImageFileFormat::Unknown;
}

// Reads only each format's header. No size limit applies, and the pixels are never decoded. Any
// failure gives one log line.
std::optional<ImageSize> ImageCodec::readSize(const uint8_t* data, size_t size) {
    ImageSize out;
    bool ok = false;
    switch (sniff(data, size)) {
        case ImageFileFormat::Png: {
            PngReadState state{data, size, 0, {0}};
            png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
            png_infop info = png ? png_create_info_struct(png) : nullptr;
            ok = info && readPngSize(png, info, &state, &out);
            // Frees whichever of png and info was created.
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
            break;
        }
        case ImageFileFormat::Jpeg: {
            jpeg_decompress_struct cinfo;
            JpegErrorState err;
            prepareJpeg(&cinfo, &err);
            ok = readJpegSize(&cinfo, &err, data, size, &out);
            jpeg_destroy_decompress(&cinfo);
            break;
        }
        case ImageFileFormat::Tiff: {
            TiffSource source{data, toff_t(size), 0, {0}};
            // A 16 MiB cap on single allocations is enough to read the directory that holds the
            // two tags; decoding allows 256 MiB.
            TIFF* tiff = openTiff(&source, 16 * 1024 * 1024);
            if (!tiff) break;
            // Both tags must be present.
            ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width) == 1 &&
                 TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height) == 1;
            TIFFClose(tiff);
            break;
        }
        case ImageFileFormat::WebP: {
            int width = 0, height = 0;
            // Only positive sizes are reported.
            ok = WebPGetInfo(data, size, &width, &height) != 0 && width > 0 && height > 0;
            out = {uint32_t(width), uint32_t(height)};
            break;
        }
        case ImageFileFormat::Unknown:
            break;
    }
    if (!ok) {
        // Null data is logged as 0 bytes, whatever size says.
        logError("Image data of %zu bytes holds no picture header that can be read", data ? size : 0);
        return std::nullopt;
    }
    return out;
}

// Dispatches on sniff. Each decoder sniffs again, so calling one directly with the wrong data
// fails with that decoder's own message.
std::optional<DecodedImage> ImageCodec::decode(const uint8_t* data, size_t size, AlphaMode alpha) {
    switch (sniff(data, size)) {
        case ImageFileFormat::Png:
            return decodePng(data, size, alpha);
        case ImageFileFormat::Jpeg:
            return decodeJpeg(data, size, alpha);
        case ImageFileFormat::Tiff:
            return decodeTiff(data, size, alpha);
        case ImageFileFormat::WebP:
            return decodeWebP(data, size, alpha);
        case ImageFileFormat::Unknown:
            break;
    }
    logError("Image data of %zu bytes is in no known format", data ? size : 0);
    return std::nullopt;
}

std::optional<DecodedImage> ImageCodec::decodePng(const uint8_t* data, size_t size, AlphaMode alpha) {
    if (sniff(data, size) != ImageFileFormat::Png) {
        logError("PNG decode: not a PNG file");
        return std::nullopt;
    }
    PngReadState state{data, size, 0, {0}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is also null when png could not be made.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        logError("PNG decode: out of memory");
        return std::nullopt;
    }
    DecodedImage image;
    std::vector<png_bytep> rows;
    uint32_t width = 0, height = 0;
    bool hasAlpha = false, ok = false;
    if (readPngHeader(png, info, &state, &width, &height, &hasAlpha)) {
        // Both checks log their own line, so nothing is added here.
        if (!sizeAllowed("PNG", width, height) || !allocatePixels(image, width, height)) {
            png_destroy_read_struct(&png, &info, nullptr);
            return std::nullopt;
        }
        // One pointer per row into the buffer, row y at y*width*4, so libpng writes the RGBA rows
        // in place, top first.
        rows.resize(height);
        for (uint32_t y = 0; y < height; ++y) rows[y] = image.pixels.data() + size_t(y) * width * 4;
        ok = readPngPixels(png, info, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        logError("PNG decode failed: %s", state.error[0] ? state.error : "unknown error");
        return std::nullopt;
    }
    image.hasAlpha = hasAlpha;
    // PNG stores straight alpha, so only a request for Premultiplied converts.
    finishAlpha(image, false, alpha);
    return image;
}

// The alpha mode is unused: the output has no alpha, so the image is marked straight and without
// alpha.
std::optional<DecodedImage> ImageCodec::decodeJpeg(const uint8_t* data, size_t size, AlphaMode) {
    if (sniff(data, size) != ImageFileFormat::Jpeg) {
        logError("JPEG decode: not a JPEG file");
        return std::nullopt;
    }
    jpeg_decompress_struct cinfo;
    JpegErrorState err;
    prepareJpeg(&cinfo, &err);
    DecodedImage image;
    const bool ok = readJpeg(&cinfo, &err, data, size, &image);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        // Nothing is logged when the message was cleared because sizeAllowed had already logged.
        if (err.message[0] || err.truncated)
            logError("JPEG decode failed: %s", err.truncated ? "file is truncated" : err.message);
        return std::nullopt;
    }
    image.hasAlpha = false;
    image.premultiplied = false;
    return image;
}

std::optional<DecodedImage> ImageCodec::decodeTiff(const uint8_t* data, size_t size, AlphaMode alpha) {
    if (sniff(data, size) != ImageFileFormat::Tiff) {
        logError("TIFF decode: not a TIFF file");
        return std::nullopt;
    }
    TiffSource source{data, toff_t(size), 0, {0}};
    // libtiff refuses any single allocation over 256 MiB for this image.
    TIFF* tiff = openTiff(&source, 256 * 1024 * 1024);
    if (!tiff) {
        logError("TIFF decode failed: %s", source.error[0] ? source.error : "cannot open");
        return std::nullopt;
    }

    DecodedImage image;
    bool ok = false;
    bool sourcePremultiplied = false;
    char message[1024] = {0};
    TIFFRGBAImage reader;
    // TIFFRGBAImageOK tests whether the generic RGBA reader handles this file's photometric and
    // sample layout. The 1 passed to TIFFRGBAImageBegin stops the read at the first error.
    if (TIFFRGBAImageOK(tiff, message) && TIFFRGBAImageBegin(&reader, tiff, 1, message)) {
        // Top-left orientation puts the top row at row 0, as the other decoders do.
        reader.req_orientation = ORIENTATION_TOPLEFT;
        if (sizeAllowed("TIFF", reader.width, reader.height) &&
            allocatePixels(image, reader.width, reader.height)) {
            // The raster is 32-bit words whose low byte is red, i.e. R, G, B, A in memory on this host.
            ok = TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t*>(image.pixels.data()), reader.width,
                                  reader.height) != 0;
            image.hasAlpha = reader.alpha != 0;
            // Unassociated alpha is multiplied in on the way out, so the raster is always premultiplied.
            sourcePremultiplied = true;
        }
        TIFFRGBAImageEnd(&reader);
    } else if (!source.error[0]) {
        // The library's message is cut to what the error buffer holds.
        std::snprintf(source.error, sizeof source.error, "%.*s", static_cast<int>(sizeof source.error - 1),
                      message);
    }
    TIFFClose(tiff);
    if (!ok) {
        // If sizeAllowed or allocatePixels refused, width is still 0 and they have logged already.
        // A line is written here only with a library message or after a failed read into an
        // allocated image.
        if (source.error[0] || image.width) logError("TIFF decode failed: %s", source.error);
        return std::nullopt;
    }
    finishAlpha(image, sourcePremultiplied, alpha);
    return image;
}

std::optional<DecodedImage> ImageCodec::decodeWebP(const uint8_t* data, size_t size, AlphaMode alpha) {
    if (sniff(data, size) != ImageFileFormat::WebP) {
        logError("WebP decode: not a WebP file");
        return std::nullopt;
    }
    WebPDecoderConfig config;
    // WebPGetFeatures reads the size and the alpha flag without decoding.
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) {
        logError("WebP decode failed: unreadable header");
        return std::nullopt;
    }
    if (!sizeAllowed("WebP", uint32_t(config.input.width), uint32_t(config.input.height)))
        return std::nullopt;
    DecodedImage image;
    if (!allocatePixels(image, config.input.width, config.input.height)) return std::nullopt;
    image.hasAlpha = config.input.has_alpha != 0;
    // With MODE_rgbA, libwebp premultiplies as it decodes, so no pass over the pixels is needed.
    // Images without alpha come out as straight RGBA.
    const bool premultiply = image.hasAlpha && alpha == AlphaMode::Premultiplied;
    config.output.colorspace = premultiply ? MODE_rgbA : MODE_RGBA;
    // The decoder writes straight into image.pixels, so WebPFreeDecBuffer has no buffer of its own
    // to free.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = int(image.width * 4);
    config.output.u.RGBA.size = image.pixels.size();
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        logError("WebP decode failed with status %d", int(status));
        return std::nullopt;
    }
    image.premultiplied = premultiply;
    return image;
}

// Premultiplied 4-channel input is made straight in a copy, which leaves the caller's pixels
// untouched. libpng then writes the rows into a byte vector.
std::optional<std::vector<uint8_t>> ImageCodec::encodePng(const uint8_t* pixels, uint32_t width,
                                                          uint32_t height, int channels,
                                                          bool premultipliedInput) {
    if (!pixels || (channels != 3 && channels != 4) || !sizeAllowed("PNG", width, height)) {
        logError("PNG encode: bad arguments");
        return std::nullopt;
    }
    std::vector<uint8_t> straight;
    const uint8_t* source = pixels;
    // 3-channel input has no alpha, so premultipliedInput only matters for 4 channels.
    if (channels == 4 && premultipliedInput) {
        straight.assign(pixels, pixels + size_t(width) * height * 4);
        unpremultiply(straight.data(), size_t(width) * height);
        source = straight.data();
    }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(source) + size_t(y) * width * channels;

    std::vector<uint8_t> out;
    PngWriteState state{&out, {0}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngWriteError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && writePng(png, info, &state, rows.data(), width, height, channels);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) {
        logError("PNG encode failed: %s", state.error[0] ? state.error : "out of memory");
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> ImageCodec::encodeJpeg(const uint8_t* pixels, uint32_t width,
                                                           uint32_t height, int channels, int quality) {
    // Besides sizeAllowed, each side must be within libjpeg's JPEG_MAX_DIMENSION.
    if (!pixels || (channels != 3 && channels != 4) || !sizeAllowed("JPEG", width, height) ||
        width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        logError("JPEG encode: bad arguments");
        return std::nullopt;
    }
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegWriteState err;
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.manager);
    err.manager.error_exit = jpegWriteErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Quality outside 0..100 is clamped; for example, 120 becomes 100 and -5 becomes 0.
    const bool ok = writeJpeg(&cinfo, &err, pixels, width, height, channels, std::clamp(quality, 0, 100),
                              &buffer, &length);
    jpeg_destroy_compress(&cinfo);
    std::optional<std::vector<uint8_t>> result;
    if (ok)
        result.emplace(buffer, buffer + length);
    else
        logError("JPEG encode failed: %s", err.message);
    // Freed on both paths; buffer is still null when the library allocated nothing.
    std::free(buffer);
    return result;
}

// Scales each colour by alpha/255 with rounding; colour 200 at alpha 128 gives (200*128+127)/255 =
// 100. Alpha 255 is skipped, because multiplying by it changes nothing.
void ImageCodec::premultiply(uint8_t* rgba, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i, rgba += 4) {
        const unsigned a = rgba[3];
        if (a == 255) continue;
        rgba[0] = uint8_t((rgba[0] * a + 127) / 255);
        rgba[1] = uint8_t((rgba[1] * a + 127) / 255);
        rgba[2] = uint8_t((rgba[2] * a + 127) / 255);
    }
}

// Computes colour*255/alpha, rounded and capped at 255. 100 at alpha 128 gives (25500+64)/128 =
// 199, so a round trip from 200 loses one. 130 at alpha 128 would give 259 and is capped. Alpha 0
// carries no colour, so those channels are set to 0 instead of dividing by zero.
void ImageCodec::unpremultiply(uint8_t* rgba, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i, rgba += 4) {
        const unsigned a = rgba[3];
        if (a == 255) continue;
        if (a == 0) {
            rgba[0] = rgba[1] = rgba[2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c) rgba[c] = uint8_t(std::min(255u, (rgba[c] * 255 + a / 2) / a));
    }
}

}  // namespace plat
