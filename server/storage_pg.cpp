#include "server/storage.h"
namespace wf::server {
std::unique_ptr<Store> open_pg_store(const std::string&, int, std::string* error) { *error = "todo"; return nullptr; }
}
