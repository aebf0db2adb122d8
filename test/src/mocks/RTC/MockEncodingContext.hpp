#ifndef SV_MOCKS_RTC_MOCK_ENCODING_CONTEXT_HPP
#define SV_MOCKS_RTC_MOCK_ENCODING_CONTEXT_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include <cstddef>
#include <cstdint>

namespace mocks
{
	// A codec context without rewriting state: it holds the layer counts and
	// the target and current layers that the managers read and write, and
	// counts the resynchronisations it is told of.
	class MockEncodingContext : public RTC::RTP::Codecs::EncodingContext
	{
	public:
		static Params BuildParams(uint8_t spatialLayers, uint8_t temporalLayers, bool ksvc = false)
		{
			Params params;

			params.spatialLayers  = spatialLayers;
			params.temporalLayers = temporalLayers;
			params.ksvc           = ksvc;

			return params;
		}

	public:
		explicit MockEncodingContext(const Params& params) : RTC::RTP::Codecs::EncodingContext(params)
		{
		}
		MockEncodingContext(uint8_t spatialLayers, uint8_t temporalLayers, bool ksvc = false)
		  : RTC::RTP::Codecs::EncodingContext(BuildParams(spatialLayers, temporalLayers, ksvc))
		{
		}
		~MockEncodingContext() override = default;

	public:
		void SyncRequired() override
		{
			++this->syncRequiredCount;
		}

	public:
		size_t syncRequiredCount{ 0u };
	};
} // namespace mocks

#endif
