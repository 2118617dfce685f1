/*
 * Runs the relay program. It parses the arguments and loads the optional token and rule files. It
 * then builds a Relay on a single-threaded io_context and runs it until SIGINT or SIGTERM stops
 * both the relay and the context. Exit status is 2 for a bad command line, 1 when a file or the
 * start fails, and 0 after a signal.
 */
#include "relay/relay_entry.hpp"

#include "platform/console.hpp"
#include "platform/platform.hpp"
#include "relay/config_files.hpp"
#include "relay/options.hpp"
#include "relay/relay.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace quarrix::relay {

int relay_entry(int argc, char** argv) {
    platform::init_process();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument; anywhere else it goes to parse_options.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        console::out(usage_text());
        return 0;
    }
    auto options = parse_options(args);
    if (!options) {
        console::err(options.error().message() + "\n" + usage_text());
        return 2;
    }

    // Left empty when no tokens file is given, which makes the relay accept any token.
    std::optional<std::set<std::string>> tokens;
    if (options->tokens_file) {
        auto loaded = load_tokens(*options->tokens_file);
        if (!loaded) {
            console::err(loaded.error().message() + "\n");
            return 1;
        }
        tokens = std::move(*loaded);
    }
    // Without a rules file this default is sent and rule_count stays zero.
    std::string rule_frames = "RULE.0.";
    std::size_t rule_count = 0;
    if (options->rules_file) {
        auto loaded = load_rule_frames(*options->rules_file);
        if (!loaded) {
            console::err(loaded.error().message() + "\n");
            return 1;
        }
        rule_frames = std::move(*loaded);
        // Counts every "RULE." occurrence. A file with two rules plus the end marker gives three
        // matches, so the count shown is two.
        for (std::size_t at = rule_frames.find("RULE."); at != std::string::npos;
             at = rule_frames.find("RULE.", at + 1))
            ++rule_count;
        --rule_count;  // the end marker
    }

    // A concurrency hint of 1 matches the single-threaded design that the Relay relies on.
    boost::asio::io_context context(1);
    auto relay = std::make_shared<Relay>(context, *options, tokens, std::move(rule_frames));
    if (auto started = relay->start(); !started) {
        console::err(started.error().message() + "\n");
        return 1;
    }
    // Registered only after start succeeds. Capturing by reference is valid because context.run()
    // below keeps this frame alive.
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code ec, int) {
        // A cancelled wait arrives with an error code and does nothing.
        if (ec) return;
        console::err("quarrix-relay: остановка\n");
        relay->stop();
        // Stopping the context makes run() return, so the program exits with 0.
        context.stop();
    });

    // The startup summary goes to stderr and states whether any token is accepted.
    const RelayOptions& o = relay->options();
    console::err("quarrix-relay: управление " + o.bind + ":" + std::to_string(relay->control_port()) +
                 ", HTTP " + o.bind + ":" + std::to_string(relay->http_port()) + ", порты TCP/UDP " +
                 std::to_string(o.port_from) + "-" + std::to_string(o.port_to) + ", публичное имя " +
                 o.public_host + ", пинг каждые " + std::to_string(o.ping.count()) +
                 " с, правил: " + std::to_string(rule_count) + ", " +
                 (tokens ? "токенов: " + std::to_string(tokens->size())
                         : std::string("файл токенов не задан: принимается любой токен")) +
                 "\n");
    context.run();
    return 0;
}

}  // namespace quarrix::relay
