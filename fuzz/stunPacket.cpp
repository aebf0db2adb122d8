// Fuzz target: a datagram that a remote peer sends on a WebRTC tuple, as the
// transports classify and parse it. Every parsed message is validated again,
// authenticated (which must not write into the received bytes), dumped,
// cloned, and answered with a success and an error response when it is a
// request.

#include "RTC/ICE/StunPacket.hpp"
#include "fuzzCommon.hpp"
#include <sys/socket.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);

	if (size != 0u)
	{
		std::memcpy(buffer.get(), data, size);
	}

	RTC::ICE::StunPacket::IsStun(buffer.get(), size);

	std::unique_ptr<RTC::ICE::StunPacket> packet(RTC::ICE::StunPacket::Parse(buffer.get(), size));

	if (!packet)
	{
		return 0;
	}

	// A parsed message validates again.
	if (!packet->Validate(false))
	{
		std::abort();
	}

	packet->CheckAuthentication("fuzzufrag", "fuzzpassword");
	packet->CheckAuthentication("fuzzpassword");

	// Reading and authenticating never change the received bytes.
	if (size != 0u && std::memcmp(buffer.get(), data, size) != 0)
	{
		std::abort();
	}

	std::string_view reason;
	struct sockaddr_storage address;

	packet->GetErrorCode(reason);
	packet->GetXorMappedAddress(&address);
	packet->Dump();

	std::unique_ptr<uint8_t[]> cloneBuffer(new uint8_t[size]);
	std::unique_ptr<RTC::ICE::StunPacket> clone(packet->Clone(cloneBuffer.get(), size));

	if (std::memcmp(cloneBuffer.get(), data, size) != 0)
	{
		std::abort();
	}

	if (packet->GetClass() == RTC::ICE::StunPacket::Class::REQUEST)
	{
		std::unique_ptr<RTC::ICE::StunPacket> success(packet->CreateSuccessResponse(
		  RTC::ICE::StunResponseFactoryBuffer, sizeof(RTC::ICE::StunResponseFactoryBuffer)));

		success->Protect("fuzzpassword");

		std::unique_ptr<RTC::ICE::StunPacket> error(packet->CreateErrorResponse(
		  RTC::ICE::StunResponseFactoryBuffer, sizeof(RTC::ICE::StunResponseFactoryBuffer), 400, "fuzz"));

		error->Protect();
	}

	return 0;
}
