#ifndef SV_RTC_RTP_CODECS_OWNING_PAYLOAD_DESCRIPTOR_HANDLER_HPP
#define SV_RTC_RTP_CODECS_OWNING_PAYLOAD_DESCRIPTOR_HANDLER_HPP

#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include <memory>

namespace RTC::RTP::Codecs
{
	// What every codec's handler does with its descriptor: owns exactly one
	// (deleted with the handler), dumps it and gives read access to it. The
	// codec's handler adds the packet processing.
	template<typename Descriptor>
	class OwningPayloadDescriptorHandler : public PayloadDescriptorHandler
	{
	public:
		// Takes ownership of the descriptor.
		explicit OwningPayloadDescriptorHandler(Descriptor* payloadDescriptor)
		  : payloadDescriptor(payloadDescriptor)
		{
		}
		~OwningPayloadDescriptorHandler() override = default;

	public:
		void Dump(int indentation = 0) const override
		{
			this->payloadDescriptor->Dump(indentation);
		}
		const Descriptor* GetPayloadDescriptor() const
		{
			return this->payloadDescriptor.get();
		}

	protected:
		std::unique_ptr<Descriptor> payloadDescriptor;
	};
} // namespace RTC::RTP::Codecs

#endif
