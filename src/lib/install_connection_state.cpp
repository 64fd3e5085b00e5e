#include "lib/lib.hpp"

#include "database/mod/connection_state.hpp"

namespace lib {

bool install_connection_state(SharedState& state) {
  state.connection = std::make_shared<database::ConnectionState>();
  return true;
}

}  // namespace lib
