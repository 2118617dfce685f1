// The control connection: the handshake with the server over the one TCP connection of a
// session, before that connection is handed to a tunnel.
#pragma once

#include "connect_proto/connect_proto.hpp"
#include "core/error.hpp"
#include "rule/rule.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix {

// What a successful handshake yields.
struct Handshake {
    rule::RuleList rules;
    std::string address;  // the public address assigned to the tunnel
};

// Owns the connected stream until `into_stream` gives it up. The operations are used one
// after another (the handshake is strictly sequential), never concurrently.
class Client {
public:
    static constexpr std::chrono::seconds default_reply_limit{30};

    // `reply_limit` bounds every read of a reply or of rule frames.
    explicit Client(boost::asio::ip::tcp::socket stream,
                    std::chrono::steady_clock::duration reply_limit = default_reply_limit);

    // Writes the packet's bytes, nothing appended.
    boost::asio::awaitable<Result<void>> send_packet(std::string_view text);

    // One read of at most 1024 bytes, decoded (invalid UTF-8 replaced) and trimmed. A reply
    // "ERRR.{text}" is an error with message {text}; end of stream is the empty text.
    boost::asio::awaitable<Result<std::string>> receive_packet();

    // RULE frames up to and including the end marker; bytes after the marker are dropped.
    boost::asio::awaitable<Result<rule::RuleList>> read_rules();

    // EHLO, AUTH, OPTS, the rules and CONN, then prints the public address.
    boost::asio::awaitable<Result<Handshake>> handshake(std::string_view token, ConnectProto protocol,
                                                        std::string_view host_name,
                                                        std::uint16_t external_port);

    // Gives up the client and returns its stream.
    boost::asio::ip::tcp::socket into_stream() &&;

private:
    // One read of at most `size` bytes appended to `into`; the error code of the read, or
    // nothing when the reply limit ran out.
    boost::asio::awaitable<std::optional<boost::system::error_code>> read_some(std::string& into,
                                                                               std::size_t size);

    boost::asio::ip::tcp::socket stream_;
    std::chrono::steady_clock::duration reply_limit_;
};

// The message of a reply that did not come within the limit.
std::string no_reply_message(std::chrono::steady_clock::duration limit);

}  // namespace quarrix
