// The JSON export reads like the CSV: the same keys in the same order, numbers as numbers.
#include "journal/export.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvir::journal {
namespace {

TEST(JournalExportOrder, JsonKeysFollowTheCsvColumnsAndNumbersStayNumbers) {
    RunRecord r;
    r.uuid = "u1";
    r.command = "auto";
    r.startedUtc = "2026-12-13T08:00:00.000Z";
    r.result = "OK";
    r.portBackend = "ppdev:/dev/parport0";
    r.portBase = 0x378;
    r.serial = 4660;
    r.tickMicroseconds = 10.5;
    const std::string csv = ToCsv({r});
    std::vector<std::string> columns;
    std::istringstream header(csv.substr(0, csv.find("\r\n")));
    for (std::string c; std::getline(header, c, ',');) columns.push_back(c);

    const auto j = nlohmann::ordered_json::parse(ToJson({r}));
    ASSERT_EQ(j.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : j[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, columns);

    EXPECT_NE(csv.find(",378h,"), std::string::npos) << csv;  // the CSV keeps the station's way of writing it
    EXPECT_EQ(j[0]["port_base"], 888);
    EXPECT_EQ(j[0]["serial"], 4660);
    EXPECT_EQ(j[0]["tick_us"], 10.5);
    RunRecord none = r;
    none.portBase.reset();
    EXPECT_TRUE(nlohmann::json::parse(ToJson({none}))[0]["port_base"].is_null());
}

} // namespace
} // namespace telvir::journal
