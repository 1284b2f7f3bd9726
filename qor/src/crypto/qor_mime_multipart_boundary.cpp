/*
 * Draws a candidate into one reused string, lets the body judge it, and redraws on refusal until
 * the attempts run out.
 */
#include "crypto/qor_mime_multipart_boundary.h"

#include "core/qor_exception.h"
#include "crypto/qor_random_uniform.h"

namespace qor::mime
{
namespace
{
using text_view = array_const_ref<char>;

// Below the 70 characters MIME allows; 48 draws from 62 symbols give about 285 bits.
constexpr int32_t boundary_length = 48;
constexpr int32_t boundary_attempts = 12;
} // namespace

string generate_boundary(const multipart& body)
{
    // Letters and digits alone need no quoting in a Content-Type parameter.
    static constexpr text_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const random::uniform::thread_generator shared;
    string candidate;
    candidate.resize(boundary_length);
    for (int32_t attempt = 0; attempt < boundary_attempts; ++attempt) {
        random::uniform::generator::fill_from_alphabet(array_ref<char>(candidate.data(), candidate.size()),
                                                       shared.get(), alphabet);
        // A refused candidate is overwritten in full by the next draw.
        if (body.is_boundary_suitable(candidate))
            return candidate;
    }
    throw_general_exception("Failed to generate suitable MIME multipart boundary", QOR_LOCATION);
}
} // namespace qor::mime
