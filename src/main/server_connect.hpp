// Opening the connection to the server.
#pragma once

#include "core/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>

namespace quarrix {

// The message of every failed connect: no address, no address accepting, or too slow.
inline constexpr const char* connect_failed_message =
    "Не удалось подключиться к серверу. Проверьте подключение к интернету или обратитесь в "
    "техническую поддержку";

// Resolves host:port and connects to each address in turn; the first that accepts wins.
// Resolution and connecting each get `limit`. The connection gets TCP keep-alive, so a
// server that vanishes without a word is noticed.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_to_server(
    std::string host, std::string port, std::chrono::steady_clock::duration limit);

// Keep-alive probes after 30 s of silence, then every 10 s; the link is dropped after 3
// unanswered probes. Failures to set an option are ignored.
void enable_keep_alive(boost::asio::ip::tcp::socket& socket);

}  // namespace quarrix
