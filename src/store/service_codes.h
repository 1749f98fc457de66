#pragma once
// The service codes a barcode sheet can print, with what a cell shows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::service_codes {

struct CodedService {
    std::string item_id;  // may be blank: such a row is not printable
    std::string name;
    std::string category;
    // The no-method price when above 0, else the lowest method price above
    // 0; 0 when the service has none.
    int64_t reference_price = 0;
};

// Every service, by category name and then rank; none when the read failed.
std::optional<std::vector<CodedService>> all_services(DatabaseManager& db);

}  // namespace tw::service_codes
