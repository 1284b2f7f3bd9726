/*
 * Turns error numbers into readable text and raises failed system calls as exceptions. Three
 * formatters, for errno values, socket errors and HRESULT values, are bound to the constant error
 * domains at the end, and error::append_text reaches its wording through such a domain's format().
 * raise_platform_error first reports the failure to the incident log if asked, then throws a
 * platform_exception that holds the code, the place and the failed call as its note. Copies of the
 * exception share that note through a reference count, so each constructor, assignment and
 * destructor must keep the count balanced.
 */
#include "core/qor_posix_error.h"

#include "core/qor_fixed_string.h"
#include "core/qor_incident.h"
#include "core/qor_wipe.h"

#include <algorithm>
#include <cstring>

namespace qor::posix
{
namespace
{
// Stands in wherever system_text gives an empty result, so a description never ends without any
// message.
constexpr array_const_ref<char> no_message = "Cannot obtain error message.";

// Appends exactly the given number of upper-case digits, padded with zeros: 0x2A with 4 digits
// gives "002A". Digits above that width are dropped without notice, so callers mask the value or
// ask for all 8.
void append_hex(string& out, uint32_t value, int32_t digits)
{
    // Eight digits hold any 32-bit value; a larger digit count would write past the array.
    char text[8];
    // Fills from the right, because the lowest four bits are the last digit.
    for (int32_t i = digits - 1; i >= 0; --i) {
        text[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    out.append(array_const_ref<char>(text, digits));
}

// The system's text for a known code without its trailing white space; empty for an unknown code,
// for which the system would only make up "Unknown error N".
array_const_ref<char> system_text(int32_t code, array_ref<char> buffer) noexcept
{
    // The empty buffer is refused first, since strerror_r needs room to write. strerrordesc_np
    // gives null for a number that the C library does not know, which is how made-up texts are
    // kept out.
    if (buffer.empty() || !strerrordesc_np(code))
        return {};
    // This is the GNU strerror_r, which returns the text and may leave the buffer untouched when
    // it can point to a constant string. The returned pointer must therefore be used, not the
    // buffer. As the text can also lie in the buffer, the view is good only as long as the buffer
    // keeps its contents.
    return array_const_ref<char>(strerror_r(code, buffer.data(), size_t(buffer.size()))).trim_right();
}

// One row of the table that maps the facility part of an HRESULT to a readable name.
struct facility
{
    uint32_t number;
    const char* name;
};

// Sorted by number; several names of one number are joined with "/".
constexpr facility facilities[] = {{0, "NULL"},
                                   {1, "RPC"},
                                   {2, "DISPATCH"},
                                   {3, "STORAGE"},
                                   {4, "ITF"},
                                   {7, "WIN32"},
                                   {8, "WINDOWS"},
                                   {9, "SSPI/SECURITY"},
                                   {10, "CONTROL"},
                                   {11, "CERT"},
                                   {12, "INTERNET"},
                                   {13, "MEDIASERVER"},
                                   {14, "MSMQ"},
                                   {15, "SETUPAPI"},
                                   {16, "SCARD"},
                                   {17, "COMPLUS"},
                                   {18, "AAF"},
                                   {19, "URT"},
                                   {20, "ACS"},
                                   {21, "DPLAY"},
                                   {22, "UMI"},
                                   {23, "SXS"},
                                   {24, "WINDOWS_CE"},
                                   {25, "HTTP"},
                                   {26, "USERMODE_COMMONLOG"},
                                   {27, "WER"},
                                   {31, "USERMODE_FILTER_MANAGER"},
                                   {32, "BACKGROUNDCOPY"},
                                   {33, "CONFIGURATION/WIA"},
                                   {34, "STATE_MANAGEMENT"},
                                   {35, "METADIRECTORY"},
                                   {36, "WINDOWSUPDATE"},
                                   {37, "DIRECTORYSERVICE"},
                                   {38, "GRAPHICS"},
                                   {39, "SHELL/NAP"},
                                   {40, "TPM_SERVICES"},
                                   {41, "TPM_SOFTWARE"},
                                   {42, "UI"},
                                   {43, "XAML"},
                                   {44, "ACTION_QUEUE"},
                                   {48, "PLA/WINDOWS_SETUP"},
                                   {49, "FVE"},
                                   {50, "FWP"},
                                   {51, "WINRM"},
                                   {52, "NDIS"},
                                   {53, "USERMODE_HYPERVISOR"},
                                   {54, "CMI"},
                                   {55, "USERMODE_VIRTUALIZATION"},
                                   {56, "USERMODE_VOLMGR"},
                                   {57, "BCD"},
                                   {58, "USERMODE_VHD"},
                                   {59, "USERMODE_HNS"},
                                   {60, "SDIAG"},
                                   {61, "WEBSERVICES/WINPE"},
                                   {62, "WPN"},
                                   {63, "WINDOWS_STORE"},
                                   {64, "INPUT"},
                                   {66, "EAP"},
                                   {80, "WINDOWS_DEFENDER"},
                                   {81, "OPC"},
                                   {82, "XPS"},
                                   {83, "RAS"},
                                   {84, "MBN/POWERSHELL"},
                                   {85, "EAS"},
                                   {98, "P2P_INT"},
                                   {99, "P2P"},
                                   {100, "DAF"},
                                   {101, "BLUETOOTH_ATT"},
                                   {102, "AUDIO"},
                                   {103, "STATEREPOSITORY"},
                                   {109, "VISUALCPP"},
                                   {112, "SCRIPT"},
                                   {113, "PARSE"},
                                   {120, "BLB"},
                                   {121, "BLB_CLI"},
                                   {122, "WSBAPP"},
                                   {128, "BLBUI"},
                                   {129, "USN"},
                                   {130, "USERMODE_VOLSNAP"},
                                   {131, "TIERING"},
                                   {133, "WSB_ONLINE"},
                                   {134, "ONLINE_ID"},
                                   {135, "DEVICE_UPDATE_AGENT"},
                                   {136, "DRVSERVICING"},
                                   {153, "DLS"},
                                   {160, "SOS"},
                                   {176, "DEBUGGERS"},
                                   {208, "DELIVERY_OPTIMIZATION"},
                                   {231, "USERMODE_SPACES"},
                                   {232, "USER_MODE_SECURITY_CORE"},
                                   {234, "USERMODE_LICENSING"},
                                   {256, "SPP/RESTORE/DMSERVER"},
                                   {257, "DEPLOYMENT_SERVICES_SERVER"},
                                   {258, "DEPLOYMENT_SERVICES_IMAGING"},
                                   {259, "DEPLOYMENT_SERVICES_MANAGEMENT"},
                                   {260, "DEPLOYMENT_SERVICES_UTIL"},
                                   {261, "DEPLOYMENT_SERVICES_BINLSVC"},
                                   {263, "DEPLOYMENT_SERVICES_PXE"},
                                   {264, "DEPLOYMENT_SERVICES_TFTP"},
                                   {272, "DEPLOYMENT_SERVICES_TRANSPORT_MANAGEMENT"},
                                   {278, "DEPLOYMENT_SERVICES_DRIVER_PROVISIONING"},
                                   {289, "DEPLOYMENT_SERVICES_MULTICAST_SERVER"},
                                   {290, "DEPLOYMENT_SERVICES_MULTICAST_CLIENT"},
                                   {293, "DEPLOYMENT_SERVICES_CONTENT_PROVIDER"},
                                   {305, "LINGUISTIC_SERVICES"},
                                   {885, "WEB"},
                                   {886, "WEB_SOCKET"},
                                   {1094, "AUDIOSTREAMING"},
                                   {1536, "ACCELERATOR"},
                                   {1793, "MOBILE"},
                                   {1967, "SQLITE"},
                                   {1989, "UTC"},
                                   {1996, "WMAAECMA"},
                                   {2049, "WEP"},
                                   {2050, "SYNCENGINE"},
                                   {2168, "DIRECTMUSIC"},
                                   {2169, "DIRECT3D10"},
                                   {2170, "DXGI"},
                                   {2171, "DXGI_DDI"},
                                   {2172, "DIRECT3D11"},
                                   {2173, "DIRECT3D11_DEBUG"},
                                   {2174, "DIRECT3D12"},
                                   {2175, "DIRECT3D12_DEBUG"},
                                   {2184, "LEAP"},
                                   {2185, "AUDCLNT"},
                                   {2192, "WINML"},
                                   {2200, "WINCODEC_DWRITE_DWM"},
                                   {2201, "DIRECT2D"},
                                   {2304, "DEFRAG"},
                                   {2305, "USERMODE_SDBUS"},
                                   {2306, "JSCRIPT"},
                                   {2339, "XBOX"},
                                   {2340, "GAME"},
                                   {2561, "PIDGENX"},
                                   {2748, "PIX"}};
// Taken from the array itself, so the search range follows the table when a row is added or
// removed.
constexpr int32_t facility_count = int32_t(sizeof facilities / sizeof facilities[0]);
// Stops the build when the number of rows changes unnoticed; it checks neither their order nor
// their numbers.
static_assert(facility_count == 135);

// Binary search, which gives right answers only while the table stays sorted by number. The result
// refers to a string literal, so it never expires.
array_const_ref<char> facility_name(uint32_t number) noexcept
{
    const facility* const end = facilities + facility_count;
    // Finds the first row whose number is not below the wanted one. For 5, which has no row, that
    // is the row of 7.
    const facility* found =
        std::lower_bound(facilities, end, number, [](const facility& f, uint32_t n) { return f.number < n; });
    // The end test must come first: a number above 2748 leaves found at the end, where there is no
    // row to read. A row with another number, as for 5, gives "?".
    return found != end && found->number == number ? array_const_ref<char>(found->name) : "?";
}

// Gives the number as 8 hex digits and then the system's text, so ENOENT (2) starts with
// "0x00000002; ". A negative code appears in its two's complement form.
void describe_errno(string& out, int32_t code)
{
    char buffer[256];
    out.append("0x");
    append_hex(out, uint32_t(code), 8);
    out.append("; ");
    // The view may point into the local buffer, so it is appended before the function returns.
    const array_const_ref<char> text = system_text(code, buffer);
    out.append(text.empty() ? no_message : text);
}

// Unlike describe_errno it puts no number before the text, and it leaves the lookup to the
// function that socket code can also call with a buffer of its own.
void describe_socket_errno(string& out, int32_t code)
{
    char buffer[512];
    network::socket_error::append_message(out, code, buffer);
}

// Splits the value into severity, facility and code. 0x80070005 becomes "0x80070005; ERROR, WIN32,
// 5 (0x0005)": the top bit is set, 0x8007 masked with 0x1FFF is 7, and the low 16 bits are 5.
void describe_hresult(string& out, int32_t code)
{
    // Unsigned, so that the shifts and masks below work on the plain bit pattern.
    const uint32_t value = uint32_t(code);
    out.append("0x");
    append_hex(out, value, 8);
    // Bit 31 is the severity and also the sign bit, so a negative code is an error.
    out.append(code < 0 ? "; ERROR, " : "; SUCCESS, ");
    // Bits 29 and 30 are not part of the facility.
    out.append(facility_name(value >> 16 & 0x1FFF));
    out.append(", ");
    // The low 16 bits reach at most 65535, five digits, so eight characters are enough.
    fixed_string<8> decimal;
    decimal.append_decimal(value & 0xFFFF);
    out.append(decimal.view());
    out.append(" (0x");
    append_hex(out, value & 0xFFFF, 4);
    out.push_back(')');
}
} // namespace

void error::append_text(string& out, int32_t code)
{
    domain().format(out, code);
}

// The caller provides the buffer, and its previous contents are lost. With an empty buffer the
// fallback message is appended.
void network::socket_error::append_message(string& out, int32_t code, array_ref<char> buffer)
{
    // Clears the whole buffer when the function is left, also when appending throws. The text may
    // lie in that buffer, so it has to be copied to the output before the scope ends.
    struct wipe_on_exit
    {
        array_ref<char> bytes;
        ~wipe_on_exit() { qor::hidden::wipe(bytes.data(), size_t(bytes.size())); }
    } const wipe{buffer};
    const array_const_ref<char> text = system_text(code, buffer);
    out.append(text.empty() ? no_message : text);
}

// The note's text goes into a shared message whose reference this object then owns; the destructor
// gives it back. The place is stored in the base class's location, where append_message reads it.
platform_exception::platform_exception(error_code failure, qor::location where, array_const_ref<char> note)
    : m_error(failure), m_note(qor::hidden::shared_message::make(note))
{
    location = where;
}

// Shares the note and only raises its count, so no text is copied and the copy can be noexcept, as
// is needed for an object that is thrown and caught by value.
platform_exception::platform_exception(const platform_exception& other) noexcept
    : exception(other), m_error(other.m_error), m_note(other.m_note)
{
    qor::hidden::shared_message::acquire(m_note);
}

// Takes the new note's reference before giving up the old one. In the other order, assigning an
// object to itself could release the last reference and leave m_note pointing to a dead message.
platform_exception& platform_exception::operator=(const platform_exception& other) noexcept
{
    exception::operator=(other);
    qor::hidden::shared_message::acquire(other.m_note);
    qor::hidden::shared_message::release(m_note);
    m_error = other.m_error;
    m_note = other.m_note;
    return *this;
}

platform_exception::~platform_exception()
{
    qor::hidden::shared_message::release(m_note);
}

// Writes the error, then a line with the place, then a line with the note unless its text is
// empty. m_note is read without a null test, so every constructor has to set it.
void platform_exception::append_message(string& out) const
{
    m_error.format(out);
    out.append("\nIn ");
    location.append_to(out);
    if (!m_note->text.empty()) {
        out.append("\nNote: ");
        out.append(m_note->text);
    }
}

// Runs while a failure is already being handled, so nothing may escape: an exception leaving this
// noexcept function would end the process.
void log_system_error(int32_t code, qor::location where, array_const_ref<char> call) noexcept
{
    try {
        // The text is built only if the log hands out an entry, so a disabled log costs no
        // formatting.
        if (incident::hidden::log log = incident::log_debug(where); log.entry) {
            string text;
            error::append_text(text, code);
            log.message(call).attribute("System Error", text);
        }
    } catch (...) {
        // Without memory for the text the report is dropped; the caller still raises its error.
    }
}

// Does not return. The code is passed by value, so whatever logging does to errno cannot change
// the error that is raised.
void raise_platform_error(int32_t code, qor::location where, array_const_ref<char> call, bool log)
{
    if (log)
        log_system_error(code, where, call);
    // The failed call becomes the exception's note and appears on the "Note:" line of its message.
    throw platform_exception(error::make(code), where, call);
}
} // namespace qor::posix

namespace qor::hidden
{
// constinit guarantees that the three domains are initialized at compile time, so code that runs
// during the start-up of other static objects can already format errors with them.
constinit const table_error_domain posix_error_domain("POSIX", posix::describe_errno);
constinit const table_error_domain posix_socket_error_domain("POSIX-SOCKET", posix::describe_socket_errno);
constinit const table_error_domain com_error_domain("COM", posix::describe_hresult);
} // namespace qor::hidden
