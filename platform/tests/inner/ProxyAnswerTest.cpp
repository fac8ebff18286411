#include "live/ProxyAnswer.h"

#include <gtest/gtest.h>

namespace trilba::live {

namespace {

struct Row {
    std::vector<std::string> answers;
    const char* host;
    std::uint32_t port; // 0: none
    const char* remark; // part of it; empty: there is none
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << (row.answers.empty() ? "nothing" : row.answers[0]);
}

class ProxyAnswerTable : public ::testing::TestWithParam<Row> {};

TEST_P(ProxyAnswerTable, TakesTheFirstThatCanBeUsed) {
    const Row& row = GetParam();
    const ProxyAnswer answer = proxyAnswerOf(row.answers);
    EXPECT_EQ(answer.host, row.host);
    EXPECT_EQ(answer.port.value_or(0), row.port);
    EXPECT_EQ(answer.remark.empty(), *row.remark == '\0') << answer.remark;
    EXPECT_NE(answer.remark.find(row.remark), std::string::npos) << answer.remark;
}

const std::string kLongest(131, 'h');

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyAnswerTable,
    ::testing::Values(
        Row{{}, "", 0, ""}, Row{{"direct://"}, "", 0, ""},
        Row{{"http://proxy.example:3128"}, "proxy.example", 3128, ""},
        Row{{"http://proxy.example:3128/"}, "proxy.example", 3128, ""},
        Row{{"http://proxy.example"}, "proxy.example", 80, ""},
        Row{{"http://[2001:db8::1]:3128"}, "[2001:db8::1]", 3128, ""},
        Row{{"http://" + kLongest + ":1"}, kLongest.c_str(), 1, ""},
        Row{{"http://" + kLongest + "h:1"}, "", 0, "131 bytes"},
        Row{{"http://:3128"}, "", 0, "131 bytes"},
        Row{{"socks5://proxy.example:1080"}, "", 0, "socks5://proxy.example:1080"},
        Row{{"https://proxy.example:443"}, "", 0, "only http://"},
        Row{{"http://user:secret@proxy.example:1"}, "", 0, "http://...@proxy.example:1"},
        Row{{"nonsense"}, "", 0, "nonsense"},
        Row{{"socks://a:1", "http://b:2"}, "b", 2, "socks://a:1"},
        Row{{"socks://a:1", "direct://", "http://b:2"}, "", 0, "socks://a:1"}));

TEST(ProxyAnswer, RemarkKeepsThePasswordSecret) {
    const std::string remark = proxyAnswerOf({"http://user:secret@host:1"}).remark;
    EXPECT_EQ(remark.find("secret"), std::string::npos) << remark;
}

} // namespace

} // namespace trilba::live
