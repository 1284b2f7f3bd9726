#include "net/qor_net_socket_error.h"

namespace qor::hidden
{
namespace
{
constexpr const char* socket_error_texts[] = {"General",
                                              "Address In Use",
                                              "Address Not Available",
                                              "Bad Server Certificate",
                                              "Cannot Connect",
                                              "Connection Reset",
                                              "Host Name Not Found",
                                              "Host Unreachable",
                                              "Network Unreachable",
                                              "Unacceptable Security Level",
                                              "Unsatisfiable Interface Constraint"};
} // namespace

constinit const table_error_domain socket_error_domain("QOR-SOCKET", socket_error_texts);
} // namespace qor::hidden
