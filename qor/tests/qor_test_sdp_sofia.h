// The strict reference for the SDP we write: the comparison parser in its strict mode.
#pragma once

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <string>

namespace qor_test::sdp
{
// Empty when the comparison parser accepts the text in strict mode, else its complaint.
inline std::string strict_parse_error(const std::string& description)
{
    su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
    sdp_parser_t* parser = sdp_parse(home, description.data(), isize_t(description.size()), sdp_f_strict);
    std::string error;
    if (const char* complaint = sdp_parsing_error(parser))
        error = complaint;
    else if (!sdp_session(parser))
        error = "no session";
    sdp_parser_free(parser);
    su_home_unref(home);
    return error;
}
} // namespace qor_test::sdp
