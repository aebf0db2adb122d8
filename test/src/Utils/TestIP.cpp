/*
 * Checks how Utils::IP recognises, normalizes and unpacks IPv4 and IPv6 addresses. The text cases
 * run through tables of good and malformed input, while the socket address cases build structures
 * by hand and read them back. Bad text and an unsupported address family are handled differently:
 * the first gives 0 or a SolvarienTypeError, the second a std::runtime_error.
 */
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstring>
#include <stdexcept>
#include <string>

SCENARIO("Utils::IP", "[utils][ip]")
{
	SECTION("GetFamily()")
	{
		struct Case
		{
			std::string ip;
			int family;
		};

		// A result of 0 means the text is no IP address. Spaces around it, leading zeros in an
		// IPv4 part and a stray colon are all refused. The last entry passes its length, 7 + 1 + 7
		// = 15, because a plain literal would end at the NUL and look valid.
		const Case cases[] = {
			{ "1.2.3.4", AF_INET },
			{ "127.0.0.1", AF_INET },
			{ "255.255.255.255", AF_INET },
			{ "1::1", AF_INET6 },
			{ "a:b:c:D::0", AF_INET6 },
			// 45 characters: still parsed.
			{ "0000:0000:0000:0000:0000:ffff:192.168.100.228", AF_INET6 },
			{ "::0:", 0 },
			{ "3::3:1:", 0 },
			{ "chicken", 0 },
			{ "1.2.3.256", 0 },
			{ "1.2.3.1111", 0 },
			{ "1.2.3.01", 0 },
			{ "1::abcde", 0 },
			{ "1:::", 0 },
			{ "1.2.3.4 ", 0 },
			{ " ::1", 0 },
			{ "", 0 },
			{ "0000:0000:0000:0000:0000:ffff:192.168.100.228.4567", 0 },
			// Judged as a whole, not up to an embedded NUL.
			{ std::string("1.2.3.4\0garbage", 15), 0 },
		};

		for (const auto& c : cases)
		{
			INFO("ip '" << c.ip << "'");

			REQUIRE(Utils::IP::GetFamily(c.ip) == c.family);
		}
	}

	SECTION("NormalizeIp() rewrites valid addresses in place")
	{
		struct Case
		{
			std::string ip;
			std::string normalized;
		};

		const Case cases[] = {
			{ "1.2.3.4", "1.2.3.4" },
			{ "255.255.255.255", "255.255.255.255" },
			{ "aA::8", "aa::8" },
			{ "aA::0:0008", "aa::8" },
			{ "2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1" },
			{ "0000:0000:0000:0000:0000:ffff:192.168.100.228", "::ffff:192.168.100.228" },
		};

		for (const auto& c : cases)
		{
			// A copy, because NormalizeIp() writes to its argument and the table is const.
			std::string ip = c.ip;

			INFO("ip '" << c.ip << "'");

			const std::string copy = Utils::IP::NormalizeIp(ip);

			REQUIRE(ip == c.normalized);
			REQUIRE(copy == c.normalized);
		}
	}

	SECTION("NormalizeIp() refuses what is no IP and leaves it unchanged")
	{
		const std::string invalid[] = {
			"001.2.3.4", "0255.255.255.255", "1::2::3", "::1 ", "0.0.0.", "::0:", "3::3:1:", "",
			"0000:0000:0000:0000:0000:ffff:192.168.100.228.4567",
		};

		for (const auto& text : invalid)
		{
			std::string ip = text;

			INFO("ip '" << text << "'");

			REQUIRE_THROWS_AS(Utils::IP::NormalizeIp(ip), SolvarienTypeError);
			// The text must be intact after the throw, so a caller can still report what it was
			// given.
			REQUIRE(ip == text);
		}

		std::string ip{ "chicken" };

		REQUIRE_THROWS_WITH(Utils::IP::NormalizeIp(ip), "invalid IP 'chicken'");
	}

	SECTION("GetAddressInfo() and GetAddressLen()")
	{
		struct sockaddr_in addr4;

		std::memset(&addr4, 0, sizeof(addr4));
		addr4.sin_family      = AF_INET;
		// The port is stored in network byte order, and GetAddressInfo() must hand it back in host
		// order as 10251.
		addr4.sin_port        = htons(10251);
		addr4.sin_addr.s_addr = inet_addr("82.99.219.114");

		int family{ 0 };
		std::string ip;
		uint16_t port{ 0 };

		Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&addr4), family, ip, port);

		REQUIRE(family == AF_INET);
		REQUIRE(ip == "82.99.219.114");
		REQUIRE(port == 10251);
		// 16 and 28 are the sizes of sockaddr_in and sockaddr_in6, the lengths that socket calls
		// expect for each family.
		REQUIRE(Utils::IP::GetAddressLen(reinterpret_cast<const struct sockaddr*>(&addr4)) == 16);

		struct sockaddr_in6 addr6;

		std::memset(&addr6, 0, sizeof(addr6));
		addr6.sin6_family = AF_INET6;
		addr6.sin6_port   = htons(443);
		REQUIRE(inet_pton(AF_INET6, "2001:DB8:0:0:0:0:0:1", &addr6.sin6_addr) == 1);

		// The outputs still hold the IPv4 results here, so all three must be overwritten.
		Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&addr6), family, ip, port);

		REQUIRE(family == AF_INET6);
		REQUIRE(ip == "2001:db8::1");
		REQUIRE(port == 443);
		REQUIRE(Utils::IP::GetAddressLen(reinterpret_cast<const struct sockaddr*>(&addr6)) == 28);
	}

	SECTION("GetAddressInfo() and GetAddressLen() abort on another family")
	{
		struct sockaddr_storage storage;

		std::memset(&storage, 0, sizeof(storage));
		storage.ss_family = AF_UNIX;

		const auto* addr = reinterpret_cast<const struct sockaddr*>(&storage);
		int family{ 0 };
		// These starting values would reveal an output written before the family was refused.
		std::string ip{ "untouched" };
		uint16_t port{ 7 };

		REQUIRE_THROWS_AS(Utils::IP::GetAddressInfo(addr, family, ip, port), std::runtime_error);
		REQUIRE(ip == "untouched");
		REQUIRE(port == 7);
		REQUIRE_THROWS_AS(Utils::IP::GetAddressLen(addr), std::runtime_error);
	}
}
