// The relay: the control listener where clients connect, the shared public HTTP listener,
// and what the client links share (tokens, rules, HTTP names, the public port range).
//
// Threads: everything runs on one single-threaded io_context; no state here or in the links
// is guarded by anything else. Links hold the Relay through a shared_ptr.
#pragma once

#include "core/error.hpp"
#include "relay/options.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quarrix::relay {

class Link;

// Waits a moment before a failed accept is tried again.
boost::asio::awaitable<void> accept_pause(boost::asio::io_context& context);

class Relay : public std::enable_shared_from_this<Relay> {
public:
    // `tokens`: nothing accepts every token. `rule_frames`: the bytes sent to HTTP clients.
    Relay(boost::asio::io_context& context, RelayOptions options, std::optional<std::set<std::string>> tokens,
          std::string rule_frames);

    // Binds the control and HTTP listeners and starts accepting.
    Result<void> start();
    // Closes the listeners and every client link.
    void stop();

    std::uint16_t control_port() const { return control_port_; }
    std::uint16_t http_port() const { return http_port_; }
    const RelayOptions& options() const { return options_; }
    boost::asio::io_context& context() { return context_; }

    bool token_accepted(std::string_view token) const;
    const std::string& rule_frames() const { return rule_frames_; }

    // Claims an HTTP name for a link (a random one when `requested` is empty). The error's
    // message is the reason given to the client.
    Result<std::string> claim_http_name(const std::string& requested, const std::shared_ptr<Link>& link);
    void release_http_name(const std::string& name);

    // A public listener or socket on the requested port of the range, or on a free one.
    Result<boost::asio::ip::tcp::acceptor> open_tcp_port(std::uint16_t requested);
    Result<boost::asio::ip::udp::socket> open_udp_port(std::uint16_t requested);

    void forget_link(const Link* link) { links_.erase(link); }

private:
    boost::asio::awaitable<void> accept_clients();
    boost::asio::awaitable<void> accept_http();
    boost::asio::awaitable<void> route_http(boost::asio::ip::tcp::socket socket);
    Result<std::uint16_t> check_requested_port(std::uint16_t requested) const;
    template <class Open>
    Result<std::invoke_result_t<Open, std::uint16_t>> claim_port(std::uint16_t requested, Open open);

    boost::asio::io_context& context_;
    RelayOptions options_;
    std::optional<std::set<std::string>> tokens_;
    std::string rule_frames_;
    boost::asio::ip::tcp::acceptor control_;
    boost::asio::ip::tcp::acceptor http_;
    std::uint16_t control_port_ = 0;
    std::uint16_t http_port_ = 0;
    std::uint32_t port_cursor_ = 0;  // where the search for a free port goes on
    std::map<std::string, std::weak_ptr<Link>> http_names_;
    std::map<const Link*, std::weak_ptr<Link>> links_;
    bool stopped_ = false;
};

}  // namespace quarrix::relay
