/*
 * Creates GL textures from raw pixel data, decoded images, rendered text and PVR or ETC files, and
 * records their size, format, texture-coordinate extent and alpha traits. Text is rendered into a
 * KTImage, and images are converted from four-byte RGBA pixels into the chosen format before
 * initWithData uploads them. The PVR and ETC paths instead take over the GL name that their reader
 * already made. Two file-level settings are shared by every texture and read at init time, so they
 * must be set before the textures they should affect are made: the default format for images with
 * alpha, and whether PVR images are premultiplied.
 */
#include "kite/textures/KTTexture2D.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kite/base/KTMacros.h"
#include "kite/core/KTConfiguration.h"
#include "kite/core/KTDirector.h"
#include "kite/gl/KTGLProgram.h"
#include "kite/gl/KTGLStateCache.h"
#include "kite/gl/KTShaderCache.h"
#include "kite/image/KTImage.h"
#include "kite/textures/KTTextureETC.h"
#include "kite/textures/KTTexturePVR.h"
#include "platform/base/Log.h"

namespace kite {
namespace {

// Pixel format given to each image with alpha converted after setDefaultAlphaPixelFormat changes
// it; existing textures keep theirs.
KTTexture2DPixelFormat s_defaultAlphaPixelFormat = kKTTexture2DPixelFormat_Default;
// Copied into m_bHasPremultipliedAlpha by each later initWithPVRFile.
bool s_PVRHaveAlphaPremultiplied = false;

// What glTexImage2D needs for one format: the internal format, then the format and type of the
// client data.
struct FormatInfo {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
};

// GL upload parameters of the uncompressed formats 0-7.
constexpr FormatInfo kFormats[] = {
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
};

// The same values index kFormats directly, so its rows follow the enum order from RGBA8888 to
// RGB5A1.
bool isUncompressed(KTTexture2DPixelFormat format) {
    return format >= kKTTexture2DPixelFormat_RGBA8888 && format <= kKTTexture2DPixelFormat_RGB5A1;
}

// Largest of 8, 4, 2 and 1 that divides the row length, so GL reads rows with no padding between
// them; e.g. 10 RGB888 pixels make 30 bytes, giving 2, and 5 A8 pixels make 5, giving 1.
GLint unpackAlignmentForRow(unsigned int bytesPerRow) {
    if (bytesPerRow % 8 == 0) return 8;
    if (bytesPerRow % 4 == 0) return 4;
    if (bytesPerRow % 2 == 0) return 2;
    return 1;
}

}  // namespace

KTTexture2D::KTTexture2D() = default;

// A zero name means no GL texture was ever made, so there is nothing to delete.
KTTexture2D::~KTTexture2D() {
    KT_SAFE_RELEASE(m_pShaderProgram);
    if (m_uName) ktGLDeleteTexture(m_uName);
}

// Bits each pixel takes in memory; the PVRTC formats report their average rate, and values not
// listed give 0.
unsigned int KTTexture2D::bitsPerPixelForFormat(KTTexture2DPixelFormat format) {
    switch (format) {
        case kKTTexture2DPixelFormat_RGBA8888:
        case kKTTexture2DPixelFormat_RGB888:
            return 32;
        case kKTTexture2DPixelFormat_RGB565:
        case kKTTexture2DPixelFormat_AI88:
        case kKTTexture2DPixelFormat_RGBA4444:
        case kKTTexture2DPixelFormat_RGB5A1:
            return 16;
        case kKTTexture2DPixelFormat_A8:
        case kKTTexture2DPixelFormat_I8:
            return 8;
        case kKTTexture2DPixelFormat_PVRTC4:
            return 4;
        case kKTTexture2DPixelFormat_PVRTC2:
            return 2;
    }
    return 0;
}

// Stored size is in pixels; dividing by the content scale factor gives points, e.g. 200 pixels at
// scale 2 give 100.
KTSize KTTexture2D::getContentSize() {
    const float scale = KTDirector::sharedDirector()->getContentScaleFactor();
    return KTSize(m_tContentSize.width / scale, m_tContentSize.height / scale);
}

// Retaining before releasing keeps a program alive when the same one is set again.
void KTTexture2D::setShaderProgram(KTGLProgram* program) {
    KT_SAFE_RETAIN(program);
    KT_SAFE_RELEASE(m_pShaderProgram);
    m_pShaderProgram = program;
}

// contentSize is the drawable part in pixels, and m_fMaxS and m_fMaxT are its share of the full
// texture; e.g. content 100 wide in 128 pixels gives 0.78125.
bool KTTexture2D::initWithData(const void* data, KTTexture2DPixelFormat pixelFormat, unsigned int pixelsWide,
                               unsigned int pixelsHigh, const KTSize& contentSize) {
    // Cleared here and set again only by initPremultipliedATextureWithImage, after this call
    // returns.
    m_bOpaque = false;
    // RGB888 rows are packed at 3 bytes per pixel, whatever the table says for memory use.
    const unsigned int bitsPerPixel =
        pixelFormat == kKTTexture2DPixelFormat_RGB888 ? 24 : bitsPerPixelForFormat(pixelFormat);
    // A 64-bit product keeps a wide row from overflowing before the division; e.g. 3 RGB565 pixels
    // make 48 bits, 6 bytes, alignment 2.
    const uint64_t bytesPerRow = static_cast<uint64_t>(pixelsWide) * bitsPerPixel / 8;
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignmentForRow(static_cast<unsigned int>(bytesPerRow)));

    // A second init replaces the texture instead of leaking the first one.
    if (m_uName) ktGLDeleteTexture(m_uName);
    // Binding through the state cache before the parameter calls makes them apply to this new
    // texture.
    glGenTextures(1, &m_uName);
    ktGLBindTexture2D(m_uName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    if (isUncompressed(pixelFormat)) {
        const FormatInfo& info = kFormats[pixelFormat];
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info.internalFormat),
                     static_cast<GLsizei>(pixelsWide), static_cast<GLsizei>(pixelsHigh), 0, info.format,
                     info.type, data);
    }

    m_tContentSize = contentSize;
    m_uPixelsWide = pixelsWide;
    m_uPixelsHigh = pixelsHigh;
    m_ePixelFormat = pixelFormat;
    // A zero dimension gives a zero extent instead of a division by zero.
    m_fMaxS = pixelsWide ? contentSize.width / static_cast<float>(pixelsWide) : 0.0f;
    m_fMaxT = pixelsHigh ? contentSize.height / static_cast<float>(pixelsHigh) : 0.0f;
    m_bHasPremultipliedAlpha = false;
    m_bHasMipmaps = false;

    // Every texture starts with the cached position-texture program, retained by setShaderProgram.
    setShaderProgram(KTShaderCache::sharedShaderCache()->programForKey(kKTShader_PositionTexture));
    return true;
}

// Rejects a null image and any side larger than the maximum texture size the configuration
// reports.
bool KTTexture2D::initWithImage(KTImage* image) {
    if (!image) return false;
    const unsigned int width = image->getWidth();
    const unsigned int height = image->getHeight();
    const auto maxTextureSize =
        static_cast<unsigned int>(KTConfiguration::sharedConfiguration()->getMaxTextureSize());
    if (width > maxTextureSize || height > maxTextureSize) return false;
    return initPremultipliedATextureWithImage(image, width, height);
}

// Images with alpha use the shared default format; images without alpha use RGB888 at 8 or more
// bits per component, else RGB565.
bool KTTexture2D::initPremultipliedATextureWithImage(KTImage* image, unsigned int width,
                                                     unsigned int height) {
    const unsigned char* source = image->getData();
    const bool hasAlpha = image->hasAlpha();
    KTTexture2DPixelFormat format;
    if (hasAlpha)
        format = s_defaultAlphaPixelFormat;
    else
        format = image->getBitsPerComponent() >= 8 ? kKTTexture2DPixelFormat_RGB888
                                                   : kKTTexture2DPixelFormat_RGB565;

    // The image always holds 4 bytes per pixel (R first), with or without an alpha channel, so every
    // conversion reads RGBA; an image without alpha just ignores the fourth byte.
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint8_t> converted;
    const void* upload = source;
    if (source) {
        // Each conversion keeps the top bits of every channel; e.g. RGB565 from (255, 128, 0)
        // packs 31 << 11 | 32 << 5 | 0, which is 0xFC00.
        switch (format) {
            case kKTTexture2DPixelFormat_RGB565: {
                converted.resize(pixels * 2);
                auto* out = reinterpret_cast<uint16_t*>(converted.data());
                for (size_t i = 0; i < pixels; ++i) {
                    const uint8_t* p = source + i * 4;
                    out[i] = static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
                }
                break;
            }
            case kKTTexture2DPixelFormat_RGBA4444: {
                converted.resize(pixels * 2);
                auto* out = reinterpret_cast<uint16_t*>(converted.data());
                for (size_t i = 0; i < pixels; ++i) {
                    const uint8_t* p = source + i * 4;
                    out[i] = static_cast<uint16_t>(((p[0] >> 4) << 12) | ((p[1] >> 4) << 8) |
                                                   ((p[2] >> 4) << 4) | (p[3] >> 4));
                }
                break;
            }
            // Alpha survives only as its top bit, so 128 or more becomes 1 and anything lower
            // becomes 0.
            case kKTTexture2DPixelFormat_RGB5A1: {
                converted.resize(pixels * 2);
                auto* out = reinterpret_cast<uint16_t*>(converted.data());
                for (size_t i = 0; i < pixels; ++i) {
                    const uint8_t* p = source + i * 4;
                    out[i] = static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 3) << 6) |
                                                   ((p[2] >> 3) << 1) | (p[3] >> 7));
                }
                break;
            }
            // Only the fourth byte of each pixel is kept.
            case kKTTexture2DPixelFormat_A8: {
                converted.resize(pixels);
                for (size_t i = 0; i < pixels; ++i) converted[i] = source[i * 4 + 3];
                break;
            }
            case kKTTexture2DPixelFormat_RGB888: {
                converted.resize(pixels * 3);
                for (size_t i = 0; i < pixels; ++i) {
                    converted[i * 3] = source[i * 4];
                    converted[i * 3 + 1] = source[i * 4 + 1];
                    converted[i * 3 + 2] = source[i * 4 + 2];
                }
                break;
            }
            // RGBA8888 and any other format upload the source bytes as they are.
            default:
                break;
        }
        // For formats sent unchanged, converted stays empty and upload still points at the source.
        if (!converted.empty()) upload = converted.data();
    }

    // initWithData clears the opaque and premultiplied flags, so both are set after it.
    initWithData(upload, format, width, height,
                 KTSize(static_cast<float>(width), static_cast<float>(height)));
    m_bHasPremultipliedAlpha = image->isPremultipliedAlpha();
    // An image without alpha reads 255 in every fourth byte too.
    bool opaque = source != nullptr;
    // Stops at the first pixel whose alpha is below 255; a null source counts as not opaque.
    for (size_t i = 0; opaque && i < pixels; ++i) opaque = source[i * 4 + 3] == 255;
    m_bOpaque = opaque;
    return true;
}

// Fails for null arguments or an unknown vertical alignment; any horizontal alignment other than
// centre or right counts as left.
bool KTTexture2D::initWithString(const char* text, const _ccFontDefinition* textDefinition) {
    if (!text || !textDefinition) return false;

    // High nibble vertical (1 top, 3 centre, 2 bottom), low nibble horizontal (1 left, 3 centre, 2 right).
    unsigned int vertical;
    switch (textDefinition->m_vertAlignment) {
        case kKTVerticalTextAlignmentTop:
            vertical = 0x10;
            break;
        case kKTVerticalTextAlignmentCenter:
            vertical = 0x30;
            break;
        case kKTVerticalTextAlignmentBottom:
            vertical = 0x20;
            break;
        default:
            return false;
    }
    unsigned int horizontal = 0x1;
    if (textDefinition->m_alignment == kKTTextAlignmentCenter)
        horizontal = 0x3;
    else if (textDefinition->m_alignment == kKTTextAlignmentRight)
        horizontal = 0x2;
    const unsigned int alignment = vertical | horizontal;

    // The image renderer takes colours as fractions of 1, e.g. 128 gives about 0.502.
    const _ccColor3B& fill = textDefinition->m_fontFillColor;
    const float textRed = fill.r / 255.0f;
    const float textGreen = fill.g / 255.0f;
    const float textBlue = fill.b / 255.0f;

    const bool shadowEnabled = textDefinition->m_shadow.m_shadowEnabled;
    // Shadow and stroke values stay zero when they are disabled.
    float shadowDX = 0, shadowDY = 0, shadowBlur = 0, shadowOpacity = 0;
    if (shadowEnabled) {
        shadowDX = textDefinition->m_shadow.m_shadowOffset.width;
        shadowDY = textDefinition->m_shadow.m_shadowOffset.height;
        shadowBlur = textDefinition->m_shadow.m_shadowBlur;
        shadowOpacity = textDefinition->m_shadow.m_shadowOpacity;
    }
    const bool strokeEnabled = textDefinition->m_stroke.m_strokeEnabled;
    float strokeRed = 0, strokeGreen = 0, strokeBlue = 0, strokeSize = 0;
    if (strokeEnabled) {
        strokeRed = textDefinition->m_stroke.m_strokeColor.r / 255.0f;
        strokeGreen = textDefinition->m_stroke.m_strokeColor.g / 255.0f;
        strokeBlue = textDefinition->m_stroke.m_strokeColor.b / 255.0f;
        strokeSize = textDefinition->m_stroke.m_strokeSize;
    }

    // The temporary image is released whether rendering or upload fails or succeeds.
    auto* image = new KTImage();
    bool ok = image->initWithString(
        text, static_cast<int>(textDefinition->m_dimensions.width),
        static_cast<int>(textDefinition->m_dimensions.height), alignment, textDefinition->m_fontName.c_str(),
        textDefinition->m_fontSize, textRed, textGreen, textBlue, shadowEnabled, shadowDX, shadowDY,
        shadowOpacity, shadowBlur, strokeEnabled, strokeRed, strokeGreen, strokeBlue, strokeSize);
    // The rendered image passes the same size check and conversion as any loaded image.
    if (ok) ok = initWithImage(image);
    image->release();
    return ok;
}

// The reader's mipmap count sets m_bHasMipmaps, which setAliasTexParameters reads to choose its
// minification filter.
bool KTTexture2D::initWithPVRFile(const char* file) {
    auto* pvr = new KTTexturePVR();
    // A reader that fails has already released itself.
    if (!pvr->initWithContentsOfFile(file)) return false;

    // The GL texture now belongs to this object, not to the reader.
    pvr->setRetainName(true);
    // A previous name is deleted unless the reader handed back that same one.
    if (m_uName && m_uName != pvr->getName()) ktGLDeleteTexture(m_uName);
    m_uName = pvr->getName();
    // The image fills the whole texture, so coordinates run up to 1.
    m_fMaxS = 1.0f;
    m_fMaxT = 1.0f;
    m_uPixelsWide = pvr->getWidth();
    m_uPixelsHigh = pvr->getHeight();
    m_tContentSize = KTSize(static_cast<float>(m_uPixelsWide), static_cast<float>(m_uPixelsHigh));
    m_bHasPremultipliedAlpha = s_PVRHaveAlphaPremultiplied;
    m_ePixelFormat = pvr->getFormat();
    m_bHasMipmaps = pvr->getNumberOfMipmaps() > 1;
    // Released only after every field has been read from it.
    pvr->release();
    return true;
}

// Always marks alpha premultiplied and leaves the pixel format and mipmap flag as they were.
bool KTTexture2D::initWithETCFile(const char* file) {
    auto* etc = new KTTextureETC();
    const bool ok = etc->initWithFile(file);
    if (ok) {
        if (m_uName && m_uName != etc->getName()) ktGLDeleteTexture(m_uName);
        m_uName = etc->getName();
        m_uPixelsWide = etc->getWidth();
        m_uPixelsHigh = etc->getHeight();
        m_tContentSize = KTSize(static_cast<float>(m_uPixelsWide), static_cast<float>(m_uPixelsHigh));
        m_fMaxS = 1.0f;
        m_fMaxT = 1.0f;
        m_bHasPremultipliedAlpha = true;
    }
    // Released on success and failure alike, whereas a failing PVR reader releases itself.
    etc->release();
    return ok;
}

// Binds first, because glTexParameteri acts on the bound texture; with mipmaps the nearest-mipmap
// filter keeps sampling them.
void KTTexture2D::setAliasTexParameters() {
    ktGLBindTexture2D(m_uName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    m_bHasMipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Affects only images converted after this call.
void KTTexture2D::setDefaultAlphaPixelFormat(KTTexture2DPixelFormat format) {
    s_defaultAlphaPixelFormat = format;
}

KTTexture2DPixelFormat KTTexture2D::defaultAlphaPixelFormat() {
    return s_defaultAlphaPixelFormat;
}

void KTTexture2D::PVRImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied) {
    s_PVRHaveAlphaPremultiplied = haveAlphaPremultiplied;
}

bool KTTexture2D::PVRImagesHavePremultipliedAlpha() {
    return s_PVRHaveAlphaPremultiplied;
}

}  // namespace kite
