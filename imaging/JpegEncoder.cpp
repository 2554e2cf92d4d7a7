/*
 * Compresses 24-bit bottom-up buffers to JPEG in memory through libjpeg, keeping one compressor
 * alive between calls. On first use, Encode sets up an error manager that jumps back into Encode
 * rather than ending the process, and a destination that writes into the caller's vector. The
 * destination doubles the vector when it fills and trims it to the written bytes at the end. After
 * a library failure the compressor is destroyed and rebuilt on the next call.
 */
#include "imaging/JpegEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct EncoderError {
    jpeg_error_mgr pub;
    jmp_buf returnPoint;
};

// Jumps to the setjmp in Encode, which destroys the compressor and reports false.
[[noreturn]] void EncoderErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<EncoderError*>(cinfo->err);
    longjmp(err->returnPoint, 1);
}

// Messages of the library are not printed: a failure is answered by Encode.
void EncoderSilent(j_common_ptr, int) {}

// A destination into a growing vector that is kept between frames.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
};

// An unused vector becomes 65536 bytes; one left at capacity 200000 by the last frame is used at
// 200000.
void VectorInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // The caller's vector is reused at its full capacity.
    dest->out->resize(std::max<size_t>(dest->out->capacity(), 65536));
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

// Doubles the vector and resumes writing at the old end: 65536 used gives 131072 bytes with 65536
// free.
boolean VectorGrow(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const size_t used = dest->out->size();
    dest->out->resize(used * 2);
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

// Keeps only the written bytes, the size minus the space still free.
void VectorTerm(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

}  // namespace

struct JpegFrameEncoder::State {
    jpeg_compress_struct cinfo{};
    EncoderError err{};
    VectorDestination dest{};
    std::vector<JSAMPROW> rows;
    // Tells whether cinfo holds a live compressor; the destructor and the error path depend on it.
    bool created = false;
};

JpegFrameEncoder::JpegFrameEncoder() : state_(std::make_unique<State>()) {}

JpegFrameEncoder::~JpegFrameEncoder() {
    if (state_->created) jpeg_destroy_compress(&state_->cinfo);
}

bool JpegFrameEncoder::Encode(const ImageBuffer& picture, int32_t quality, std::vector<uint8_t>& out) {
    out.clear();
    if (picture.IsEmpty() || picture.Bpp() != 24) return false;
    State& s = *state_;
    jpeg_compress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.returnPoint)) {
        // The compressor is rebuilt on the next frame.
        jpeg_destroy_compress(&cinfo);
        s.created = false;
        out.clear();
        return false;
    }
    if (!s.created) {
        cinfo.err = jpeg_std_error(&s.err.pub);
        s.err.pub.error_exit = EncoderErrorExit;
        s.err.pub.emit_message = EncoderSilent;
        jpeg_create_compress(&cinfo);
        s.dest.pub.init_destination = VectorInit;
        s.dest.pub.empty_output_buffer = VectorGrow;
        s.dest.pub.term_destination = VectorTerm;
        cinfo.dest = &s.dest.pub;
        s.created = true;
    }
    const int32_t width = picture.Width(), height = picture.Height();
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    // Out-of-range quality is clamped, so 0 gives 1 and 150 gives 100.
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    cinfo.dct_method = JDCT_ISLOW;

    // Bottom-up memory: the picture's top row is the last memory row.
    s.rows.resize(size_t(height));
    // With height 3, rows[0] is memory row 2 and rows[2] is memory row 0.
    for (int32_t r = 0; r < height; ++r)
        s.rows[size_t(r)] = const_cast<JSAMPROW>(picture.Row(height - 1 - r));
    // Set on every call because VectorInit, run by jpeg_start_compress, writes to this vector.
    s.dest.out = &out;
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines may take fewer rows than offered, so writing continues from
    // next_scanline.
    while (cinfo.next_scanline < cinfo.image_height) {
        jpeg_write_scanlines(&cinfo, s.rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}
