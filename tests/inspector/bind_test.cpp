#include "inspector/bind.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace quarrix {
namespace {

namespace asio = boost::asio;

TEST(InspectorBind, ListensOnLoopbackAndReportsATakenPort) {
    asio::io_context context;
    auto first = inspector::bind(context.get_executor(), 0);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const auto endpoint = first->local_endpoint();
    EXPECT_EQ(endpoint.address(), asio::ip::address_v4::loopback());
    EXPECT_NE(endpoint.port(), 0);

    // A client can connect while nothing accepts yet.
    asio::ip::tcp::socket client(context);
    boost::system::error_code ec;
    client.connect(endpoint, ec);
    EXPECT_FALSE(ec) << ec.message();

    auto second = inspector::bind(context.get_executor(), endpoint.port());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(),
              "не удалось занять порт инспектора 127.0.0.1:" + std::to_string(endpoint.port()));
}

}  // namespace
}  // namespace quarrix
