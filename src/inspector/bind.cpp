#include "inspector/bind.hpp"

#include <string>

namespace quarrix::inspector {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::acceptor> bind(const asio::any_io_executor& executor, std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted client take its port back at once; another program listening on
    // the port still makes the bind fail.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return Error(ec.message())
            .context("не удалось занять порт инспектора 127.0.0.1:" + std::to_string(port));
    }
    return acceptor;
}

}  // namespace quarrix::inspector
