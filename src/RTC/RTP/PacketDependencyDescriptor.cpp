// Finds the dependency descriptor element by its negotiated id and parses its value, handing the
// packet itself to the parser as listener.
#define SV_CLASS "RTC::RTP::Packet"

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Packet.hpp"

namespace RTC::RTP
{
	bool Packet::ReadDependencyDescriptor(
	  std::unique_ptr<Codecs::DependencyDescriptor>& dependencyDescriptor,
	  std::unique_ptr<Codecs::TemplateDependencyStructure>& templateDependencyStructure)
	{
		const uint8_t id = this->headerExtensionIds.dependencyDescriptor;

		if (id == 0u)
		{
			return false;
		}

		uint8_t len{ 0u };
		const uint8_t* value = GetExtensionValue(id, len);

		// Parse() refuses an absent element (null, 0 bytes).
		auto* descriptor =
		  Codecs::DependencyDescriptor::Parse(value, len, this, templateDependencyStructure);

		if (!descriptor)
		{
			return false;
		}

		// Reached only after a successful parse, so both false returns leave the caller's previous
		// descriptor in place.
		dependencyDescriptor.reset(descriptor);

		return true;
	}
} // namespace RTC::RTP
