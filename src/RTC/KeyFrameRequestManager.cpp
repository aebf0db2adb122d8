// Turns needs for key frames into requests, per SSRC, through two kinds of entries that each own a
// timer: a delay window and a pending request. A need first meets the window, then the pending
// check, and reaches the listener's OnKeyFrameNeeded() when neither holds it back. Both timers
// report through OnTimer() to the manager, which sends a retry, gives up, or serves a need
// remembered during the window. Entries are created on first use and live until the manager is
// destroyed, so a finished request or a closed window leaves an idle entry in its map.
#define SV_CLASS "KeyFrameRequestManager"

#include "RTC/KeyFrameRequestManager.hpp"
#include "Logger.hpp"

namespace RTC
{
	/* PendingKeyFrameInfo. */

	PendingKeyFrameInfo::PendingKeyFrameInfo(Listener* listener, SharedInterface* shared, uint32_t ssrc)
	  : listener(listener), ssrc(ssrc)
	{
		// The timer must exist before Start(), which uses it at once.
		this->timer = shared->CreateTimer(this);

		Start();
	}

	PendingKeyFrameInfo::~PendingKeyFrameInfo()
	{
		this->timer->Stop();
		delete this->timer;
	}

	void PendingKeyFrameInfo::Start()
	{
		// Start() grants the retry again, also to an entry that used it up in an earlier request.
		this->pending        = true;
		this->retryOnTimeout = true;
		this->timer->Start(KeyFrameRetransmissionWaitTimeMs, 0u);
	}

	void PendingKeyFrameInfo::Stop()
	{
		// The timer stops together with the flag, so an answered request does not time out later.
		this->pending = false;
		this->timer->Stop();
	}

	void PendingKeyFrameInfo::OnTimer(TimerHandleInterface* timer)
	{
		// The listener may delete this object: nothing after the call.
		if (timer == this->timer)
		{
			this->listener->OnKeyFrameRequestTimeout(this);
		}
	}

	/* KeyFrameRequestDelayer. */

	KeyFrameRequestDelayer::KeyFrameRequestDelayer(
	  Listener* listener, SharedInterface* shared, uint32_t ssrc, uint32_t delay)
	  : listener(listener), ssrc(ssrc), delay(delay)
	{
		this->timer = shared->CreateTimer(this);

		Open();
	}

	KeyFrameRequestDelayer::~KeyFrameRequestDelayer()
	{
		this->timer->Stop();
		delete this->timer;
	}

	void KeyFrameRequestDelayer::Open()
	{
		this->open              = true;
		this->keyFrameRequested = false;
		this->timer->Start(this->delay, 0u);
	}

	void KeyFrameRequestDelayer::OnTimer(TimerHandleInterface* timer)
	{
		if (timer == this->timer)
		{
			// Closed before the listener runs: the manager may call KeyFrameNeeded() from there,
			// and a window still open would only remember the need again, with no timer left to
			// serve it.
			this->open = false;

			// The listener may delete this object: nothing after the call.
			this->listener->OnKeyFrameDelayTimeout(this);
		}
	}

	/* KeyFrameRequestManager. */

	KeyFrameRequestManager::KeyFrameRequestManager(
	  Listener* listener, SharedInterface* shared, uint32_t keyFrameRequestDelay)
	  : listener(listener), shared(shared), keyFrameRequestDelay(keyFrameRequestDelay)
	{
	}

	// The manager owns the entries of both maps; deleting one also stops and deletes its timer.
	KeyFrameRequestManager::~KeyFrameRequestManager()
	{
		for (auto& kv : this->mapSsrcPendingKeyFrameInfo)
		{
			delete kv.second;
		}
		this->mapSsrcPendingKeyFrameInfo.clear();

		for (auto& kv : this->mapSsrcKeyFrameRequestDelayer)
		{
			delete kv.second;
		}
		this->mapSsrcKeyFrameRequestDelayer.clear();
	}

	void KeyFrameRequestManager::KeyFrameNeeded(uint32_t ssrc)
	{
		if (this->keyFrameRequestDelay > 0u)
		{
			auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

			// A delay window is open: remember the need for when it closes.
			if (it != this->mapSsrcKeyFrameRequestDelayer.end() && it->second->IsOpen())
			{
				it->second->SetKeyFrameRequested(true);

				return;
			}

			// The window opens before the pending check, so it also starts when that check then
			// holds the request back.
			OpenKeyFrameRequestDelayer(ssrc);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		// A request is pending: it only earns a retry.
		if (it != this->mapSsrcPendingKeyFrameInfo.end() && it->second->IsPending())
		{
			// With no delay, a request at 0 ms is retried at 1000 ms and given up at 2000 ms. A
			// need at 1500 ms sets the flag again, so 2000 ms brings another retry instead.
			it->second->SetRetryOnTimeout(true);

			return;
		}

		StartPendingKeyFrameInfo(ssrc);

		// Called last, with the entry already pending, so a listener that asks again for this SSRC
		// from here does not cause a second request.
		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::ForceKeyFrameNeeded(uint32_t ssrc)
	{
		// Replace any open window by a fresh one.
		if (this->keyFrameRequestDelay > 0u)
		{
			// Reopening also forgets a need remembered in the old window, since the request sent
			// below serves it.
			OpenKeyFrameRequestDelayer(ssrc);
		}

		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it != this->mapSsrcPendingKeyFrameInfo.end() && it->second->IsPending())
		{
			it->second->SetRetryOnTimeout(true);
			// The wait counts from the request sent now, not from the earlier one.
			it->second->Restart();
		}
		else
		{
			StartPendingKeyFrameInfo(ssrc);
		}

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::KeyFrameReceived(uint32_t ssrc)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it == this->mapSsrcPendingKeyFrameInfo.end())
		{
			return;
		}

		// The entry stays in the map for the next request. The delay window is left alone: a need
		// that comes before it closes is still held back.
		it->second->Stop();
	}

	void KeyFrameRequestManager::OnKeyFrameRequestTimeout(PendingKeyFrameInfo* pendingKeyFrameInfo)
	{
		SV_ASSERT(
		  this->mapSsrcPendingKeyFrameInfo.find(pendingKeyFrameInfo->GetSsrc()) !=
		    this->mapSsrcPendingKeyFrameInfo.end(),
		  "PendingKeyFrameInfo not present in the map");

		if (!pendingKeyFrameInfo->GetRetryOnTimeout())
		{
			// The retry was used up and no new need came, so the manager gives up without telling
			// the listener. The next need finds nothing pending and sends a fresh request.
			pendingKeyFrameInfo->Stop();

			return;
		}

		// Retry once, and wait again.
		pendingKeyFrameInfo->SetRetryOnTimeout(false);
		pendingKeyFrameInfo->Restart();

		// The state is settled before the listener runs, and the entry is not touched after the
		// call.
		const uint32_t ssrc = pendingKeyFrameInfo->GetSsrc();

		this->listener->OnKeyFrameNeeded(this, ssrc);
	}

	void KeyFrameRequestManager::OnKeyFrameDelayTimeout(KeyFrameRequestDelayer* keyFrameRequestDelayer)
	{
		SV_ASSERT(
		  this->mapSsrcKeyFrameRequestDelayer.find(keyFrameRequestDelayer->GetSsrc()) !=
		    this->mapSsrcKeyFrameRequestDelayer.end(),
		  "KeyFrameRequestDelayer not present in the map");

		// The window is closed; the delayer stays for the next one.
		if (keyFrameRequestDelayer->GetKeyFrameRequested())
		{
			keyFrameRequestDelayer->SetKeyFrameRequested(false);

			// The window is closed by now, so this opens a new one and then sends the request, or
			// just marks a retry if one is still pending.
			KeyFrameNeeded(keyFrameRequestDelayer->GetSsrc());
		}
	}

	void KeyFrameRequestManager::StartPendingKeyFrameInfo(uint32_t ssrc)
	{
		auto it = this->mapSsrcPendingKeyFrameInfo.find(ssrc);

		if (it != this->mapSsrcPendingKeyFrameInfo.end())
		{
			it->second->Start();

			return;
		}

		// The constructor starts the wait itself, so a new entry needs no Start() call.
		this->mapSsrcPendingKeyFrameInfo[ssrc] = new PendingKeyFrameInfo(this, this->shared, ssrc);
	}

	void KeyFrameRequestManager::OpenKeyFrameRequestDelayer(uint32_t ssrc)
	{
		auto it = this->mapSsrcKeyFrameRequestDelayer.find(ssrc);

		if (it != this->mapSsrcKeyFrameRequestDelayer.end())
		{
			it->second->Open();

			return;
		}

		this->mapSsrcKeyFrameRequestDelayer[ssrc] =
		  new KeyFrameRequestDelayer(this, this->shared, ssrc, this->keyFrameRequestDelay);
	}
} // namespace RTC
