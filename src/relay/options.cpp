/*
 * Turns the relay's arguments into RelayOptions. Flags come in pairs with their values, and each
 * value is checked before it replaces the default. The first missing, bad or unknown flag ends
 * parsing with an error, and a flag given twice keeps its last value.
 */
#include "relay/options.hpp"

#include "core/decimal.hpp"

namespace quarrix::relay {

std::string usage_text() {
    return "Использование: quarrix-relay [--bind ADDR] [--control-port N] [--http-port N] [--public-host "
           "NAME] "
           "[--ports FROM-TO] [--tokens FILE] [--rules FILE] [--ping SECONDS]\n";
}

namespace {

Result<std::uint16_t> port_value(const std::string& flag, const std::string& text) {
    auto port = parse_decimal<std::uint16_t>(text);
    if (!port) return Error("Неверный порт в " + flag + ": " + text);
    return *port;
}

}  // namespace

Result<RelayOptions> parse_options(const std::vector<std::string>& args) {
    RelayOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Every flag takes a value, so a flag in the last position is refused before its name is
        // looked at. The `++i` below consumes the value, so the loop steps two arguments at a
        // time.
        if (i + 1 >= args.size()) return Error("Не хватает значения для " + flag);
        const std::string& value = args[++i];
        if (flag == "--bind") {
            if (value.empty()) return Error("Пустой адрес в --bind");
            options.bind = value;
        } else if (flag == "--control-port" || flag == "--http-port") {
            auto port = port_value(flag, value);
            if (!port) return std::move(port).error();
            (flag == "--control-port" ? options.control_port : options.http_port) = *port;
        } else if (flag == "--public-host") {
            if (value.empty()) return Error("Пустое имя в --public-host");
            options.public_host = value;
        } else if (flag == "--ports") {
            // The range splits at the first dash. With no dash, `to` stays empty and the range is
            // refused.
            const auto dash = value.find('-');
            const auto from = parse_decimal<std::uint16_t>(value.substr(0, dash));
            const auto to = dash == std::string::npos ? std::nullopt
                                                      : parse_decimal<std::uint16_t>(value.substr(dash + 1));
            // Example: "20000-20999" gives 20000 and 20999, and "5-5" gives a single port. "0-10"
            // is refused because port 0 is not allowed, and "9-3" is refused because the range is
            // reversed.
            if (!from || !to || *from == 0 || *from > *to) return Error("Неверный диапазон портов: " + value);
            options.port_from = *from;
            options.port_to = *to;
        } else if (flag == "--tokens") {
            options.tokens_file = value;
        } else if (flag == "--rules") {
            options.rules_file = value;
        } else if (flag == "--ping") {
            const auto seconds = parse_decimal<std::uint32_t>(value);
            // The interval must be 1 to 86400 seconds, at most one day; zero is refused.
            if (!seconds || *seconds == 0 || *seconds > 86400)
                return Error("Неверный интервал --ping: " + value);
            options.ping = std::chrono::seconds(*seconds);
        } else {
            return Error("Неизвестный параметр: " + flag);
        }
    }
    return options;
}

}  // namespace quarrix::relay
