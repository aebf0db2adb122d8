#ifndef SV_MOCKS_RTC_MOCK_PRODUCER_STREAM_MANAGER_LISTENER_HPP
#define SV_MOCKS_RTC_MOCK_PRODUCER_STREAM_MANAGER_LISTENER_HPP

#include "RTC/ProducerStreamManager.hpp"
#include <cstdint>
#include <vector>

namespace mocks
{
	// Stands for the consumer that owns a stream manager: answers IsActive()
	// from a field the check sets and records every call the manager makes.
	class MockProducerStreamManagerListener : public RTC::ProducerStreamManager::Listener
	{
	public:
		explicit MockProducerStreamManagerListener(bool active = true) : active(active)
		{
		}
		~MockProducerStreamManagerListener() override = default;

	public:
		bool IsActive() const override
		{
			return this->active;
		}
		void OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc) override
		{
			this->keyFrameRequestedSsrcs.push_back(mappedSsrc);
		}
		void OnProducerStreamManagerNeedBitrateChange() override
		{
			++this->needBitrateChangeCount;
		}
		void OnProducerStreamManagerLayersChanged() override
		{
			++this->layersChangedCount;
		}
		void OnProducerStreamManagerClearRetransmissionBuffer() override
		{
			++this->clearRetransmissionBufferCount;
		}
		void OnProducerStreamManagerScore() override
		{
			++this->scoreCount;
		}

	public:
		size_t KeyFrameRequestCount() const
		{
			return this->keyFrameRequestedSsrcs.size();
		}
		// The SSRC of the last key-frame request, 0 when none was made.
		uint32_t LastKeyFrameRequestedSsrc() const
		{
			return this->keyFrameRequestedSsrcs.empty() ? 0u : this->keyFrameRequestedSsrcs.back();
		}
		// Forgets what was recorded (not `active`).
		void ClearRecords()
		{
			this->keyFrameRequestedSsrcs.clear();
			this->needBitrateChangeCount         = 0u;
			this->layersChangedCount             = 0u;
			this->clearRetransmissionBufferCount = 0u;
			this->scoreCount                     = 0u;
		}

	public:
		bool active{ true };
		// In call order, repeats kept.
		std::vector<uint32_t> keyFrameRequestedSsrcs;
		size_t needBitrateChangeCount{ 0u };
		size_t layersChangedCount{ 0u };
		size_t clearRetransmissionBufferCount{ 0u };
		size_t scoreCount{ 0u };
	};
} // namespace mocks

#endif
