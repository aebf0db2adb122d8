#ifndef SV_TEST_RTC_RTP_CODECS_COMMON_HPP
#define SV_TEST_RTC_RTP_CODECS_COMMON_HPP

#include "RTC/RTP/Packet.hpp"
#include "RTC/RtpDictionaries.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace codecsCommon
{
	// Extension id of the dependency descriptor in the packets built here.
	constexpr uint8_t DependencyDescriptorId{ 7u };

	// A packet over `buffer` carrying the dependency descriptor extension
	// (when `dependencyDescriptor` is not empty) and the payload. The
	// extension ids are assigned, so the packet's readers find it.
	inline std::unique_ptr<RTC::RTP::Packet> MakePacket(
	  uint8_t* buffer,
	  size_t bufferLength,
	  const std::vector<uint8_t>& dependencyDescriptor,
	  const std::vector<uint8_t>& payload)
	{
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Factory(buffer, bufferLength));
		std::vector<RTC::RTP::Packet::Extension> extensions;

		if (!dependencyDescriptor.empty())
		{
			extensions.emplace_back(
			  RTC::RtpHeaderExtensionUri::Type::DEPENDENCY_DESCRIPTOR,
			  DependencyDescriptorId,
			  static_cast<uint8_t>(dependencyDescriptor.size()),
			  dependencyDescriptor.data());
		}

		REQUIRE(packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::Auto, extensions));

		RTC::RTP::HeaderExtensionIds ids;

		ids.dependencyDescriptor = DependencyDescriptorId;
		packet->AssignExtensionIds(ids);

		packet->SetPayload(payload.empty() ? nullptr : payload.data(), payload.size());

		return packet;
	}
} // namespace codecsCommon

#endif
