/*
 * Runs one attempt: connect, find and read the key, handshake, then hand the socket to the tunnel
 * and wait for it. Connect failures are returned as retryable errors. Key and handshake failures
 * go through judge, which marks some of them fatal.
 */
#include "main/run_session.hpp"

#include "main/client.hpp"
#include "main/fatal_handshake_error.hpp"
#include "main/key_file.hpp"
#include "main/server_connect.hpp"

namespace quarrix {

namespace {

// Handshake failures are fatal or retried by their message alone.
SessionResult judge(Error error) {
    // A fatal outcome keeps only the message. Any other error is returned whole for the supervisor
    // to retry.
    if (is_fatal_handshake_error(error.message())) return SessionOutcome::fatal(error.message());
    return error;
}

}  // namespace

boost::asio::awaitable<SessionResult> run_session(SessionInputs inputs) {
    auto stream = co_await connect_to_server(inputs.server_host, inputs.server_port, inputs.connect_limit);
    if (!stream) co_return std::move(stream).error();  // never fatal
    Client client(std::move(*stream), inputs.reply_limit);

    // The key is looked up after connecting, on every attempt, so a key file added or changed
    // between retries is picked up.
    auto key_file = inputs.locate_key_file ? inputs.locate_key_file() : locate_key_file();
    if (!key_file) co_return judge(std::move(key_file).error());
    auto token = read_token(*key_file);
    if (!token) co_return judge(std::move(token).error());

    auto handshake =
        co_await client.handshake(*token, inputs.protocol, inputs.host_name, inputs.external_port);
    if (!handshake) co_return judge(std::move(handshake).error());

    if (inputs.on_connected) inputs.on_connected();

    TunnelRequest request{inputs.protocol, inputs.local_port, std::move(handshake->rules),
                          inputs.inspector_line};
    // The session ends only when the tunnel's await completes, and any such end counts as Ended,
    // not as an error.
    co_await inputs.start_tunnel(std::move(client).into_stream(), std::move(request));
    co_return SessionOutcome::ended();
}

}  // namespace quarrix
