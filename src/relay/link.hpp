// One client link: the control connection of one client, its handshake, and the tunnel it
// asked for, with the public connections (TCP, HTTP) or peers (UDP) of that tunnel.
//
// Data flow: public sockets -> public reader tasks -> bounded frame queue -> writer task ->
// client. Client -> link reader -> the public socket or peer of the frame's id, written before
// the next frame is read. The queue's bound is the back-pressure: when it is full, public
// readers wait and stop reading their sockets; when a public socket is slow, the link reader
// waits and stops reading the client.
#pragma once

#include "core/error.hpp"
#include "relay/client_frame.hpp"
#include "relay/handshake_packet.hpp"
#include "tunnel/frame_queue.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quarrix::relay {

class Relay;

// One public TCP or HTTP connection of a tunnel.
struct PublicConnection {
    explicit PublicConnection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    bool read_done = false;      // the public side has closed (or failed)
    bool write_done = false;     // nothing more is written to it (the client closed it, or a write failed)
    bool client_closed = false;  // the client sent its close frame
};

class Link : public std::enable_shared_from_this<Link> {
public:
    Link(std::shared_ptr<Relay> relay, boost::asio::ip::tcp::socket control);

    // The handshake, then the tunnel until the link ends.
    boost::asio::awaitable<void> run();
    // Ends the link: closes the client connection and every public socket.
    void stop();

    // Takes over a routed public HTTP connection whose first bytes are `head`.
    void adopt_http(std::shared_ptr<PublicConnection> connection, std::string head);

    std::size_t public_connections() const { return connections_.size(); }

private:
    boost::asio::awaitable<std::optional<std::string>> read_packet();
    boost::asio::awaitable<bool> write_control(const std::string& bytes);
    boost::asio::awaitable<void> refuse(std::string reason);
    boost::asio::awaitable<bool> handshake();
    // Claims the HTTP name, or opens the public port, that the request asks for.
    Result<void> claim_tunnel();
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);

    boost::asio::awaitable<bool> send(std::string frame);
    boost::asio::awaitable<void> writer();
    boost::asio::awaitable<void> read_client();
    boost::asio::awaitable<void> handle(const ClientFrame& frame);
    boost::asio::awaitable<void> ping_loop();
    boost::asio::awaitable<void> send_ping();
    boost::asio::awaitable<void> accept_tcp();
    boost::asio::awaitable<void> public_reader(std::string id, std::shared_ptr<PublicConnection> connection,
                                               std::string first_bytes);
    boost::asio::awaitable<void> receive_udp();
    boost::asio::awaitable<void> sweep_udp();
    void forget_if_done(const std::string& id, const std::shared_ptr<PublicConnection>& connection);
    std::string next_id();
    void spawn(boost::asio::awaitable<void> task);
    void log(const std::string& text) const;

    std::shared_ptr<Relay> relay_;
    boost::asio::ip::tcp::socket control_;
    std::string peer_;  // the client's address, for messages
    tunnel::FrameQueue queue_;
    boost::asio::steady_timer handshake_timer_;
    boost::asio::steady_timer ping_timer_;
    std::chrono::steady_clock::time_point last_heard_;
    bool ping_waiting_ = false;  // a PING is waiting for room in the queue
    bool stopping_ = false;

    TunnelRequest request_;
    std::string http_name_;  // HTTP: the claimed name
    std::string address_;
    std::optional<boost::asio::ip::tcp::acceptor> tcp_listener_;
    std::optional<boost::asio::ip::udp::socket> udp_socket_;
    std::uint64_t id_counter_ = 0;
    std::map<std::string, std::shared_ptr<PublicConnection>> connections_;

    struct UdpPeer {
        boost::asio::ip::udp::endpoint endpoint;
        std::chrono::steady_clock::time_point last_active;
    };
    std::map<std::string, UdpPeer> udp_peers_;
    std::map<boost::asio::ip::udp::endpoint, std::string> udp_ids_;
    boost::asio::steady_timer sweep_timer_;
};

}  // namespace quarrix::relay
