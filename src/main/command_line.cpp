/*
 * Turns the arguments after the program name into start-up settings or into the text to print. The
 * protocol comes first and the local port second, then one optional argument whose meaning depends
 * on the protocol.
 */
#include "main/command_line.hpp"

#include "core/decimal.hpp"

namespace quarrix {

bool parse_port(std::string_view text, std::uint16_t& port) {
    const auto value = parse_decimal<std::uint16_t>(text);
    // Zero is refused, as is anything parse_decimal rejects. On refusal, port keeps its old value.
    if (!value || *value == 0) return false;
    port = *value;
    return true;
}

std::string usage_text(std::string_view program) {
    const std::string p(program);
    return "Использование:\n" + p +
           " HTTP <локальный порт> [<имя хоста>]\n"
           "\t<локальный порт>\tпорт, на который будет выполняться переадресация HTTP трафика\n"
           "\t<имя хоста>\t\tодно из имён поддомена, указанное в панели управления (для платных тарифов)\n" +
           p +
           " TCP <локальный порт> [<внешний порт>]\n"
           "\t<локальный порт>\tпорт, на который будет выполняться переадресация TCP трафика\n"
           "\t<внешний порт>\t\tодин из портов, указанный в панели управления (для платных тарифов)\n" +
           p +
           " UDP <локальный порт> [<внешний порт>]\n"
           "\t<локальный порт>\tпорт, на который будет выполняться переадресация UDP трафика\n"
           "\t<внешний порт>\t\tодин из UDP-портов, указанный в панели управления (только для тарифа "
           "«Артель»)\n";
}

std::variant<StartupSettings, CommandLineError> parse_command_line(std::string_view program,
                                                                   const std::vector<std::string>& args) {
    // Fewer than two arguments prints the full usage text instead of a specific complaint.
    if (args.size() < 2) return CommandLineError{usage_text(program)};

    StartupSettings settings;
    const auto proto = connect_proto::parse(args[0]);
    if (!proto) return CommandLineError{"Поддерживаемые протоколы: HTTP, TCP и UDP\n"};
    settings.protocol = *proto;

    if (!parse_port(args[1], settings.local_port)) {
        return CommandLineError{"Укажите <локальный порт> в диапазоне 1..=65535\n"};
    }

    if (settings.protocol == ConnectProto::HTTP) {
        // For HTTP, the third argument is taken as the host name, unchecked. A fourth or later
        // argument is ignored.
        if (args.size() >= 3) settings.host_name = args[2];
    } else if (args.size() == 3) {
        if (!parse_port(args[2], settings.external_port)) {
            return CommandLineError{"Укажите <внешний порт> в диапазоне 1..=65535\n"};
        }
    }
    return settings;
}

}  // namespace quarrix
