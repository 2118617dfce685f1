#include "main/start_tunnel.hpp"

#include "http_proxy/run.hpp"

namespace quarrix {

namespace tcp_proxy {
boost::asio::awaitable<void> run(boost::asio::ip::tcp::socket server, std::uint16_t local_port);
}
namespace udp_proxy {
boost::asio::awaitable<void> run(boost::asio::ip::tcp::socket server, std::uint16_t local_port);
}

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
