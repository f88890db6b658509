#include "server/RouteTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text gives either no interface or one that is a whole field of it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    const auto interface = quendra::server::primaryInterfaceFromRouteTable(table);
    if (interface &&
        (interface->empty() || interface->find_first_of(" \t\n") != std::string::npos ||
         table.find(*interface) == std::string_view::npos)) {
        std::abort();
    }
    return 0;
}
