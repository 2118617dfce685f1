/*
 * Tests parse_command_line, which takes a program name and argument words and returns either
 * StartupSettings or a CommandLineError carrying text. describe turns either outcome into one
 * string, so each case is a single comparison. split builds argument vectors from space-separated
 * text. The cases cover protocol matching, port range and format, what the optional third word
 * means per protocol, and the usage text shown for too few arguments.
 */
#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quarrix {
namespace {

// Because split breaks args at spaces, a case here cannot hold an empty word or one with a space
// inside; those cases use explicit vectors in a separate test.
struct Case {
    std::string args;  // split at spaces
    std::string expect;
};

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Settings print as protocol name, local port, external port and host name, for example "TCP 22
// ext=700 host=". Unset fields print as 0 and as an empty name.
std::string describe(const std::variant<StartupSettings, CommandLineError>& r) {
    if (auto* e = std::get_if<CommandLineError>(&r)) return "error: " + e->text;
    const auto& s = std::get<StartupSettings>(r);
    return std::string(connect_proto::name(s.protocol)) + " " + std::to_string(s.local_port) +
           " ext=" + std::to_string(s.external_port) + " host=" + s.host_name;
}

// Error texts are compared in full, including the trailing newline.
const std::string proto_error = "error: Поддерживаемые протоколы: HTTP, TCP и UDP\n";
const std::string local_error = "error: Укажите <локальный порт> в диапазоне 1..=65535\n";
const std::string external_error = "error: Укажите <внешний порт> в диапазоне 1..=65535\n";

// The protocol is checked first, so "FTP abc" gives the protocol error, not a port error; then
// comes the local port, then the external port. For HTTP the third word is a host name, kept as
// given even when numeric, and a fourth word is ignored. For TCP and UDP the third word is an
// external port and a bad one is an error, but with a fourth word ("tcp 22 700 x") the external
// port stays 0. Ports accept one leading '+' and leading zeros. A minus sign, a doubled or lone
// '+', a value out of range or one that overflows all give the local-port error.
TEST(CommandLine, ReadsAndValidatesInOrder) {
    const Case cases[] = {
        {"http 8080", "HTTP 8080 ext=0 host="},
        {"HTTP 8080", "HTTP 8080 ext=0 host="},
        {"Http 8080", "HTTP 8080 ext=0 host="},
        {"HTTP 8080 myname extra", "HTTP 8080 ext=0 host=myname"},
        {"HTTP 8080 700", "HTTP 8080 ext=0 host=700"},
        {"TCP 22 700", "TCP 22 ext=700 host="},
        {"tcp 22 700 x", "TCP 22 ext=0 host="},
        {"uDp 53", "UDP 53 ext=0 host="},
        {"UDP 53 abc", external_error},
        {"UDP 53 0", external_error},
        {"UDP 53 65536", external_error},
        {"TCP 22 +700", "TCP 22 ext=700 host="},
        {"TCP 0", local_error},
        {"TCP 65536", local_error},
        {"TCP 65535", "TCP 65535 ext=0 host="},
        {"TCP +22", "TCP 22 ext=0 host="},
        {"TCP 08080", "TCP 8080 ext=0 host="},
        {"TCP -22", local_error},
        {"TCP ++22", local_error},
        {"TCP +", local_error},
        {"TCP 99999999999999999999", local_error},
        {"FTP 21", proto_error},
        {"FTP abc", proto_error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_command_line("q", split(c.args))), c.expect) << c.args;
    }
}

// Port text is not trimmed: a space on either side, or an empty word, fails as an invalid local
// port.
TEST(CommandLine, PortArgumentWithSpaceInsideIsRejected) {
    EXPECT_EQ(describe(parse_command_line("q", {"TCP", "22 "})), local_error);
    EXPECT_EQ(describe(parse_command_line("q", {"TCP", " 22"})), local_error);
    EXPECT_EQ(describe(parse_command_line("q", {"TCP", ""})), local_error);
}

// þ upper-cases to Þ, which does not match T, so "þcp" is rejected. A leading 0xFF byte is not
// valid UTF-8, and that word is rejected too.
TEST(CommandLine, ProtocolWordUsesFullUnicodeUpperCasing) {
    // A word that only becomes "HTTP" under ASCII rules is accepted too; one with a
    // letter outside ASCII that does not map onto HTTP is not.
    EXPECT_EQ(describe(parse_command_line("q", {"hTtP", "80"})), "HTTP 80 ext=0 host=");
    EXPECT_EQ(describe(parse_command_line("q", {"\xC3\xBE"
                                                "cp",
                                                "80"})),
              proto_error);  // þcp
    EXPECT_EQ(describe(parse_command_line("q", {"\xFF"
                                                "tcp",
                                                "80"})),
              proto_error);  // not UTF-8
}

// Zero or one argument makes the error the whole usage text, built around the given program name.
TEST(CommandLine, FewerThanTwoArgumentsPrintsTheWholeUsage) {
    const std::string usage = usage_text("prog");
    EXPECT_EQ(describe(parse_command_line("prog", {})), "error: " + usage);
    EXPECT_EQ(describe(parse_command_line("prog", {"http"})), "error: " + usage);
    EXPECT_EQ(usage,
              "Использование:\n"
              "prog HTTP <локальный порт> [<имя хоста>]\n"
              "\t<локальный порт>\tпорт, на который будет выполняться переадресация HTTP трафика\n"
              "\t<имя хоста>\t\tодно из имён поддомена, указанное в панели управления (для платных тарифов)\n"
              "prog TCP <локальный порт> [<внешний порт>]\n"
              "\t<локальный порт>\tпорт, на который будет выполняться переадресация TCP трафика\n"
              "\t<внешний порт>\t\tодин из портов, указанный в панели управления (для платных тарифов)\n"
              "prog UDP <локальный порт> [<внешний порт>]\n"
              "\t<локальный порт>\tпорт, на который будет выполняться переадресация UDP трафика\n"
              "\t<внешний порт>\t\tодин из UDP-портов, указанный в панели управления (только для тарифа "
              "«Артель»)\n");
}

}  // namespace
}  // namespace quarrix
