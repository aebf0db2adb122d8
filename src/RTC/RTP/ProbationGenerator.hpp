#ifndef SV_RTC_RTP_PROBATION_GENERATOR_HPP
#define SV_RTC_RTP_PROBATION_GENERATOR_HPP

#include "RTC/RTP/Packet.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC::RTP
{
	// Hands out RTP packets of a requested size for bandwidth probing and
	// padding, on a dedicated "probation" stream. Each call returns the same
	// packet object, with the next sequence number, a later timestamp and the
	// requested length; the caller sends it before asking again.
	class ProbationGenerator
	{
	public:
		static constexpr uint32_t Ssrc{ 1234u };
		static constexpr uint8_t PayloadType{ 127u };
		static constexpr size_t ProbationPacketMaxLength{ 1400u };

	public:
		ProbationGenerator();
		~ProbationGenerator();

		// The packet lives in this object's own buffers.
		ProbationGenerator(const ProbationGenerator&)            = delete;
		ProbationGenerator& operator=(const ProbationGenerator&) = delete;

	public:
		// The generator's packet (owned by it), resized to `size` rounded up to
		// a multiple of 4 and kept within [GetProbationPacketMinLength(),
		// ProbationPacketMaxLength].
		Packet* GetNextPacket(size_t size);
		// Header and extensions with an empty payload.
		size_t GetProbationPacketMinLength() const
		{
			return this->probationPacketMinLength;
		}

	private:
		static constexpr size_t ExtensionsBufferLength{ 200u };

	private:
		uint8_t probationPacketBuffer[ProbationPacketMaxLength]{};
		uint8_t extensionsBuffer[ExtensionsBufferLength]{};
		Packet* packet{ nullptr };
		size_t probationPacketMinLength{ 0u };
	};
} // namespace RTC::RTP

#endif
