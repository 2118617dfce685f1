/*
 * Runs the handshake over the control connection: each step writes one packet with send_packet and
 * takes the reply from receive_packet, which makes a single bounded read, while read_rules keeps
 * reading until the parser reports the end marker. Every read goes through read_some, which
 * appends to a caller's string and reports a timeout as an empty optional, kept apart from any
 * socket error. The client owns the socket throughout, and after a successful handshake
 * into_stream moves it out for the tunnel.
 */
#include "main/client.hpp"

#include "core/decimal.hpp"
#include "core/unicode.hpp"
#include "main/time_limit.hpp"
#include "platform/console.hpp"
#include "wire/frame_builder.hpp"
#include "wire/rule_frame_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace quarrix {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// receive_packet takes whatever a single read returns, up to this many bytes, and never waits for
// further segments.
constexpr std::size_t reply_read_size = 1024;
// Chunk appended to the rule buffer per read. A frame may span several chunks, because read_rules
// keeps the unparsed tail between reads.
constexpr std::size_t rule_read_size = 4096;

// Outer context for write failures. The socket's own message, or "short write", stays underneath
// it.
constexpr const char* send_failed =
    "Ошибка обмена данными с сервером. Проверьте подключение к интернету или обратитесь в техническую "
    "поддержку";
constexpr const char* receive_failed =
    "Ошибка получения данных от сервера. Проверьте подключение к интернету или обратитесь в техническую "
    "поддержку";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Whole seconds, truncated, so a limit of 30.5 s reads as 30.
std::string no_reply_message(std::chrono::steady_clock::duration limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "Сервер не ответил за " + std::to_string(seconds) + " сек";
}

Client::Client(asio::ip::tcp::socket stream, std::chrono::steady_clock::duration reply_limit)
    : stream_(std::move(stream)), reply_limit_(reply_limit) {}

asio::awaitable<Result<void>> Client::send_packet(std::string_view text) {
    // as_tuple returns failures as an error code instead of throwing, so both failures and
    // successes reach the check below.
    auto [ec, written] = co_await asio::async_write(stream_, asio::buffer(text.data(), text.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    // A short write with no error code still fails, with the fixed text as the inner message.
    if (ec || written != text.size()) co_return Error(ec ? ec.message() : "short write").context(send_failed);
    co_return Result<void>();
}

asio::awaitable<std::optional<error_code>> Client::read_some(std::string& into, std::size_t size) {
    const std::size_t old_size = into.size();
    // Grows the string first so the read lands right after the existing bytes. For example, 10
    // bytes held and size 1024 give a 1034-byte string before the read.
    into.resize(old_size + size);
    auto done = co_await within(stream_.async_read_some(asio::buffer(into.data() + old_size, size),
                                                        asio::as_tuple(asio::use_awaitable)),
                                reply_limit_);
    const std::size_t got = done ? std::get<1>(*done) : 0;
    // Shrinks back to the bytes actually read, so on a timeout (got 0) the string is left exactly
    // as it was.
    into.resize(old_size + got);
    if (!done) co_return std::nullopt;
    co_return std::get<0>(*done);
}

asio::awaitable<Result<std::string>> Client::receive_packet() {
    std::string bytes;
    const auto ec = co_await read_some(bytes, reply_read_size);
    if (!ec) co_return Error(no_reply_message(reply_limit_));
    // End of stream is not an error here. The bytes read so far, possibly none, become the reply,
    // and an empty reply then fails the handshake's prefix or equality checks.
    if (*ec && *ec != asio::error::eof) co_return Error(ec->message()).context(receive_failed);

    // Invalid UTF-8 is replaced rather than refused, and surrounding white space is dropped, so a
    // reply ending in a line break still equals "AUTH.OK".
    std::string text(unicode::trim_white_space(unicode::decode_lossy(bytes)));
    // Drops the five-character prefix, so "ERRR.busy" becomes an error with the message "busy".
    if (starts_with(text, "ERRR.")) co_return Error(text.substr(5));
    co_return text;
}

asio::awaitable<Result<rule::RuleList>> Client::read_rules() {
    rule::RuleList rules;
    std::string buffer;
    for (;;) {
        // Parses before reading, so frames already in the buffer (including several that arrived
        // in one read) are all taken before the next read.
        auto parsed = wire::try_parse_rule_frame(buffer);
        switch (parsed.status) {
            case wire::RuleFrameStatus::Error: co_return std::move(*parsed.error);
            case wire::RuleFrameStatus::Rule:
                // Only the consumed bytes are removed. A partial next frame stays at the front for
                // the following read to complete.
                buffer.erase(0, parsed.consumed);
                rules.push_back(std::move(parsed.rule));
                continue;
            case wire::RuleFrameStatus::EndMarker:
                // Whatever followed the end marker in the same read is not ours to keep.
                co_return std::move(rules);
            case wire::RuleFrameStatus::Incomplete: break;
        }
        const auto ec = co_await read_some(buffer, rule_read_size);
        if (!ec) co_return Error(no_reply_message(reply_limit_));
        // Unlike in receive_packet, end of stream here is a failure, because the rule list is only
        // complete once its end marker arrives.
        if (*ec == asio::error::eof)
            co_return Error("сервер закрыл соединение до завершения передачи правил");
        if (*ec) co_return Error(ec->message()).context("Ошибка чтения RULE от сервера");
    }
}

asio::awaitable<Result<Handshake>> Client::handshake(std::string_view token, ConnectProto protocol,
                                                     std::string_view host_name,
                                                     std::uint16_t external_port) {
    if (auto sent = co_await send_packet(wire::build_hello()); !sent) co_return std::move(sent).error();
    auto hello = co_await receive_packet();
    if (!hello) co_return std::move(hello).error();
    if (!starts_with(*hello, "EHLO.")) co_return Error("Неверный формат ответа EHLO");
    // The text after "EHLO." must be a decimal number equal to 1. "EHLO.2" parses but is refused,
    // and that refusal's message is one the fatal-error test stops on.
    const auto version = parse_decimal<std::uint32_t>(std::string_view(*hello).substr(5));
    if (!version) co_return Error("Неверный формат версии");
    if (*version != 1) co_return Error("Несовместимые версии. Требуется обновление приложения");

    if (auto sent = co_await send_packet(wire::build_auth(token)); !sent) co_return std::move(sent).error();
    auto auth = co_await receive_packet();
    if (!auth) co_return std::move(auth).error();
    // The reply must be exactly "AUTH.OK" after trimming. This error text is one that stops the
    // program instead of retrying.
    if (*auth != "AUTH.OK") co_return Error("Ошибка авторизации");

    if (auto sent = co_await send_packet(wire::build_options(protocol, host_name, external_port)); !sent) {
        co_return std::move(sent).error();
    }
    auto options = co_await receive_packet();
    if (!options) co_return std::move(options).error();
    if (*options != "OPTS.OK") co_return Error("Ошибка настройки подключения");

    // Rules follow the OPTS acknowledgement with no request of their own, and are read in full
    // before CONN is sent.
    auto rules = co_await read_rules();
    if (!rules) co_return std::move(rules).error();

    if (auto sent = co_await send_packet(wire::build_connect()); !sent) co_return std::move(sent).error();
    auto connected = co_await receive_packet();
    if (!connected) co_return std::move(connected).error();
    if (!starts_with(*connected, "CONN.")) co_return Error("Неверный формат ответа на подключение");

    // The address is everything after "CONN.", so "CONN.host:7000" gives "host:7000".
    Handshake result{std::move(*rules), connected->substr(5)};
    console::out("Для подключения используйте: " + result.address + "\n");
    co_return std::move(result);
}

// Rvalue-qualified, so the caller must write std::move(client), which marks the client as spent.
asio::ip::tcp::socket Client::into_stream() && { return std::move(stream_); }

}  // namespace quarrix
