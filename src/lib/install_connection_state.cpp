/*
 * Points the shared state at a fresh, empty connection state, replacing any earlier one.
 */
#include "lib/lib.hpp"

#include "database/mod/connection_state.hpp"

namespace lib {

void install_connection_state(SharedState& state) {
  state.connection = std::make_shared<database::ConnectionState>();
}

}  // namespace lib
