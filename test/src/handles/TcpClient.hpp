#ifndef SV_TEST_HANDLES_TCP_CLIENT_HPP
#define SV_TEST_HANDLES_TCP_CLIENT_HPP

#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace loopHelpers
{
	// A plain blocking client outside the loop, read without blocking from
	// the checks' predicates.
	class Client
	{
	public:
		explicit Client(uint16_t port, int recvBufferSize = 0)
		{
			this->fd = ::socket(AF_INET, SOCK_STREAM, 0);
			REQUIRE(this->fd >= 0);

			if (recvBufferSize > 0)
			{
				REQUIRE(
				  ::setsockopt(this->fd, SOL_SOCKET, SO_RCVBUF, &recvBufferSize, sizeof(recvBufferSize)) == 0);
			}

			struct sockaddr_in addr{};

			addr.sin_family = AF_INET;
			addr.sin_port   = htons(port);
			REQUIRE(::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1);
			// The kernel completes the handshake before the loop accepts.
			REQUIRE(::connect(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);

			socklen_t len = sizeof(addr);

			REQUIRE(::getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0);
			this->localPort = ntohs(addr.sin_port);
		}
		~Client()
		{
			Close();
		}

	public:
		void Send(const std::string& data)
		{
			REQUIRE(::send(this->fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size()));
		}
		// Reads what is there; returns whether `len` bytes were received.
		bool ReadUntil(size_t len)
		{
			char chunk[65536];

			while (this->received.size() < len)
			{
				const ssize_t n = ::recv(this->fd, chunk, sizeof(chunk), MSG_DONTWAIT);

				if (n > 0)
				{
					this->received.append(chunk, static_cast<size_t>(n));
				}
				else
				{
					this->eof = (n == 0);

					break;
				}
			}

			return this->received.size() >= len;
		}
		// Reads what is there; returns whether the end of the stream came.
		bool ReadUntilEof()
		{
			ReadUntil(SIZE_MAX);

			return this->eof;
		}
		void Close()
		{
			if (this->fd >= 0)
			{
				::close(this->fd);
				this->fd = -1;
			}
		}
		// Closes with a reset instead of a graceful end of stream.
		void Reset()
		{
			struct linger linger{ 1, 0 };

			REQUIRE(::setsockopt(this->fd, SOL_SOCKET, SO_LINGER, &linger, sizeof(linger)) == 0);
			Close();
		}

	public:
		int fd{ -1 };
		uint16_t localPort{ 0 };
		std::string received;
		bool eof{ false };
	};

	inline const uint8_t* bytes(const std::string& data)
	{
		return reinterpret_cast<const uint8_t*>(data.data());
	}

	inline std::string patterned(size_t len)
	{
		std::string data(len, '\0');

		for (size_t i{ 0 }; i < len; ++i)
		{
			data[i] = static_cast<char>((i * 131 + 17) % 253);
		}

		return data;
	}
} // namespace loopHelpers

#endif
