/*
 * Turns a socket state into display text, the state's number being the index and table_name
 * catching values outside the table.
 */
#include "net/qor_net_socket.h"

namespace qor::network
{
array_const_ref<char> socket::socket_state_name(int32_t state) noexcept
{
    static constexpr array_const_ref<char> names[] = {"Invalid",   "Not Connected", "Looking Up",   "Connecting",
                                                      "Connected", "Disconnecting", "Disconnected", "Error"};
    return table_name(names, state);
}
} // namespace qor::network
