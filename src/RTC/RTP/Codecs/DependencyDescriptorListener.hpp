#ifndef SV_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_LISTENER_HPP
#define SV_RTC_RTP_CODECS_DEPENDENCY_DESCRIPTOR_LISTENER_HPP

#include <cstddef>
#include <cstdint>

namespace RTC::RTP::Codecs
{
	// Told by a dependency descriptor when it re-serialises itself, so that the
	// owner of the extension bytes (the RTP packet) can write them back. The
	// descriptor class exposes it as DependencyDescriptor::Listener.
	class DependencyDescriptorListener
	{
	public:
		virtual ~DependencyDescriptorListener() = default;

	public:
		virtual void OnDependencyDescriptorUpdated(const uint8_t* data, size_t len) = 0;
	};
} // namespace RTC::RTP::Codecs

#endif
