/* The serial-number picture converter: turns a record's SerialImage field
 * into a JPEG file.
 *
 * FSN family (MyConvert2Jpeg), the 1536 bytes at SerialImage:
 *   12 character cells side by side, 32 columns each. Column c of cell k is
 *   the little-endian 32-bit word at byte offset (32 * k + c) * 4; bit 31 is
 *   the top row, bit 0 the bottom row; a set bit is ink. The picture is
 *   384 x 32, black ink on pure white; unused cells (all zero) are white.
 *
 * Agricultural Bank grayscale (MyConvert2GrayJpeg), the 580 bytes at SerialImage:
 *   bytes 0-1 width, bytes 2-3 height (unsigned 16-bit little-endian), then
 *   width x height 8-bit samples row by row from the top, 0 black, 255 white,
 *   with width x height at most 576. The picture is scaled up by the whole
 *   factor that makes it as tall as fits a 32-pixel row. A header that does
 *   not fit gives a small picture that reads "UNREADABLE".
 *
 * Each function reads exactly its field's bytes and leaves a complete JPEG
 * at `path`: it writes a temporary file in the same folder and renames it
 * over `path`, so no reader ever sees half a picture. Both return 0 on
 * success and -1 when the file could not be written (errno tells why).
 */
#ifndef QUORLIN_FSN2JPG_H
#define QUORLIN_FSN2JPG_H

#ifdef __cplusplus
extern "C" {
#endif

#define FSN_SERIAL_IMAGE_BYTES 1536
#define GRAY_SERIAL_IMAGE_BYTES 580

__attribute__((visibility("default"))) int MyConvert2Jpeg(const char* path,
                                                          const unsigned char* image);
__attribute__((visibility("default"))) int MyConvert2GrayJpeg(const char* path,
                                                              const unsigned char* image);

#ifdef __cplusplus
}
#endif

#endif
