/*
 * Builds each outgoing frame as one string: join sums the piece sizes, allocates once and copies
 * the pieces in order, and Decimal formats numbers into a fixed stack array with to_chars.
 */
#include "wire/frame_builder.hpp"

#include <charconv>
#include <cstring>
#include <initializer_list>

namespace quarrix::wire {
namespace {

// Joins the pieces into one string allocated to exactly their total size.
std::string join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    std::string out(size, '\0');
    char* at = out.data();
    for (const std::string_view piece : pieces) {
        // Skipping empty pieces avoids passing memcpy a possibly null source pointer.
        if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    return out;
}

// The decimal digits of a number, held without allocating.
class Decimal {
public:
    explicit Decimal(std::uint64_t value) {
        // to_chars cannot run out of room here: 20 characters hold any uint64_t, e.g.
        // 18446744073709551615.
        end_ = std::to_chars(digits_, digits_ + sizeof digits_, value).ptr;
    }
    std::string_view view() const { return {digits_, static_cast<std::size_t>(end_ - digits_)}; }

private:
    char digits_[20];  // the most a 64-bit value needs
    char* end_;
};

}  // namespace

std::string build_data_frame(std::string_view id, std::string_view payload) {
    const Decimal length(payload.size());
    // E.g. id "a" and payload "xyz" give "MESG.a.3.xyz"; the length counts payload bytes.
    return join({"MESG.", id, ".", length.view(), ".", payload});
}

std::string build_http_close(std::string_view id) { return join({"HTPC.", id, "."}); }

std::string build_tcp_close(std::string_view id) { return join({"TCPC.", id}); }

std::string build_pong() { return "PONG"; }

std::string build_hello() { return "EHLO.1"; }

std::string build_auth(std::string_view token) { return join({"AUTH.", token}); }

std::string build_options(ConnectProto protocol, std::string_view host_name, std::uint16_t external_port) {
    const std::string_view name = connect_proto::name(protocol);
    // HTTP carries the host name instead of a port; an empty name is left out.
    if (protocol == ConnectProto::HTTP) {
        if (host_name.empty()) return join({"OPTS.", name});
        return join({"OPTS.", name, ".", host_name});
    }
    // A zero port is left out, giving "OPTS.{name}" alone.
    if (external_port == 0) return join({"OPTS.", name});
    const Decimal port(external_port);
    return join({"OPTS.", name, ".", port.view()});
}

std::string build_connect() { return "CONN"; }

}  // namespace quarrix::wire
