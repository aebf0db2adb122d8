#ifndef SV_RTC_TRANSPORT_HPP
#define SV_RTC_TRANSPORT_HPP

namespace RTC
{
	// Base of the transport kinds. For now it only declares the socket flags
	// of a listen entry, which the media sockets and the port manager read.
	class Transport
	{
	public:
		struct SocketFlags
		{
			// Applied to IPv6 binds of UDP and TCP sockets.
			bool ipv6Only{ false };
			// Applied to UDP binds only.
			bool udpReusePort{ false };
		};
	};
} // namespace RTC

#endif
