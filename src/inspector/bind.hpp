// The inspector's listener on the loopback interface.
#pragma once

#include "core/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace quarrix::inspector {

// A listener bound to 127.0.0.1:{port} (port 0 lets the system choose), or an error whose
// message is "не удалось занять порт инспектора 127.0.0.1:{port}".
Result<boost::asio::ip::tcp::acceptor> bind(const boost::asio::any_io_executor& executor, std::uint16_t port);

}  // namespace quarrix::inspector
