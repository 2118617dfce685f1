/*
 * Hands a session's server connection to the HTTP, TCP or UDP proxy chosen by the request's
 * protocol. Each proxy gets the local port, and the HTTP proxy also gets the rules and the
 * inspector line.
 */
#include "main/start_tunnel.hpp"

#include "http_proxy/run.hpp"
#include "tcp_proxy/run.hpp"
#include "udp_proxy/run.hpp"

namespace quarrix {

// The coroutine ends when the chosen proxy's run coroutine ends, and nothing is returned to the
// caller.
boost::asio::awaitable<void> start_tunnel(boost::asio::ip::tcp::socket server, TunnelRequest request) {
    switch (request.protocol) {
        case ConnectProto::HTTP:
            co_await http_proxy::run(std::move(server), request.local_port, std::move(request.rules),
                                     std::move(request.inspector_line));
            break;
        case ConnectProto::TCP:
            // The rules are not used by this tunnel.
            co_await tcp_proxy::run(std::move(server), request.local_port);
            break;
        case ConnectProto::UDP: co_await udp_proxy::run(std::move(server), request.local_port); break;
    }
}

}  // namespace quarrix
