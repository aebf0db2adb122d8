// Answers STUN Binding requests and turns those that authenticate into a list of peer tuples, one
// of which is selected. An accepted request is answered first, then HandleTuple() moves the state
// and RefreshConsentCheck() renews the timer. State, list, selected pointer and timer must agree:
// connected and completed both require a selected tuple that lives in the list. When the timer
// fires, or a connected session loses its last tuple, the state falls to disconnected, from which
// a later request can connect again. Listener callbacks run in the middle of these steps, so the
// order of the steps matters.
#define SV_CLASS "RTC::ICE::IceServer"

#include "RTC/ICE/IceServer.hpp"
#include "Logger.hpp"
#include <iterator>
#include <memory>

namespace
{
	constexpr uint8_t ConsentTimeoutMinSec{ 10u };
	constexpr uint8_t ConsentTimeoutMaxSec{ 60u };

	const char* BoolToString(bool value)
	{
		return value ? "true" : "false";
	}
} // namespace

namespace RTC::ICE
{
	/* Class variables. */

	const Utils::DenseHashMap<IceServer::IceState, std::string> IceServer::iceStateToString{
		{ IceState::NEW, "new" },
		{ IceState::CONNECTED, "connected" },
		{ IceState::COMPLETED, "completed" },
		{ IceState::DISCONNECTED, "disconnected" },
	};

	/* Class methods. */

	const std::string& IceServer::IceStateToString(IceState state)
	{
		// Every state needs a row in the table, so one added to the enum has to be added there as
		// well.
		return IceServer::iceStateToString.at(state);
	}

	FBS::WebRtcTransport::IceState IceServer::IceStateToFbs(IceState state)
	{
		// Relies on the schema enum having the same order but starting at 0: COMPLETED is 3 here
		// and becomes 2. Reordering either enum breaks the mapping.
		return static_cast<FBS::WebRtcTransport::IceState>(static_cast<uint8_t>(state) - 1u);
	}

	/* Instance methods. */

	IceServer::IceServer(
	  Listener* listener,
	  SharedInterface* shared,
	  const std::string& usernameFragment,
	  const std::string& password,
	  uint8_t consentTimeoutSec)
	  : listener(listener), shared(shared), usernameFragment(usernameFragment), password(password)
	{
		if (consentTimeoutSec == 0u)
		{
			// Consent checks off.
		}
		else if (consentTimeoutSec < ConsentTimeoutMinSec)
		{
			SV_WARN_TAG(
			  ice, "consentTimeoutSec cannot be lower than %u seconds, fixing it", unsigned{ ConsentTimeoutMinSec });

			consentTimeoutSec = ConsentTimeoutMinSec;
		}
		else if (consentTimeoutSec > ConsentTimeoutMaxSec)
		{
			SV_WARN_TAG(
			  ice, "consentTimeoutSec cannot be higher than %u seconds, fixing it", unsigned{ ConsentTimeoutMaxSec });

			consentTimeoutSec = ConsentTimeoutMaxSec;
		}

		// The clamping keeps this within uint16_t: the top value of 60 gives 60000, below the
		// limit of 65535, while an unclamped 70 would give 70000 and wrap. Zero stays zero, which
		// IsConsentCheckSupported() reads as off.
		this->consentTimeoutMs = static_cast<uint16_t>(consentTimeoutSec * 1000u);

		// Comes last, so the listener is handed an object whose members are all set.
		this->listener->OnIceServerLocalUsernameFragmentAdded(this, this->usernameFragment);
	}

	// Withdraws what the listener was told about: the current fragment, a fragment still kept from
	// a restart, and the stored tuples. The timer belongs to this object; it is null if no check
	// was ever started, and deleting null does nothing.
	IceServer::~IceServer()
	{
		this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->usernameFragment);

		if (!this->oldUsernameFragment.empty())
		{
			this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);
		}

		RemoveAllTuples();

		delete this->consentCheckTimer;
		this->consentCheckTimer = nullptr;
	}

	void IceServer::ProcessStunPacket(RTC::ICE::StunPacket* packet, RTC::TransportTuple* tuple)
	{
		switch (packet->GetClass())
		{
			case RTC::ICE::StunPacket::Class::REQUEST:
			{
				ProcessStunRequest(packet, tuple);

				break;
			}

			case RTC::ICE::StunPacket::Class::INDICATION:
			{
				ProcessStunIndication(packet);

				break;
			}

			case RTC::ICE::StunPacket::Class::SUCCESS_RESPONSE:
			case RTC::ICE::StunPacket::Class::ERROR_RESPONSE:
			{
				ProcessStunResponse(packet);

				break;
			}

			default:
			{
				SV_WARN_TAG(
				  ice, "unknown STUN class %u, discarded", static_cast<unsigned int>(packet->GetClass()));
			}
		}
	}

	void IceServer::MayForceSelectedTuple(const RTC::TransportTuple* tuple)
	{
		if (this->state != IceState::CONNECTED && this->state != IceState::COMPLETED)
		{
			SV_WARN_TAG(ice, "cannot force selected tuple if not in state 'connected' or 'completed'");

			return;
		}

		// The selected pointer has to point into our own list, and the caller's tuple may be a
		// separate object that merely compares equal, so the stored one is looked up.
		auto* storedTuple = HasTuple(tuple);

		if (!storedTuple)
		{
			SV_WARN_TAG(ice, "cannot force selected tuple if the given tuple was not already a valid one");

			return;
		}

		SetSelectedTuple(storedTuple);
	}

	// Finds the stored tuple with Compare(), tells the listener, erases it and then repairs the
	// selection. Losing a non-selected tuple changes nothing else. Losing the selected one falls
	// back to the newest remaining tuple or, with none left, ends in disconnected.
	void IceServer::RemoveTuple(const RTC::TransportTuple* tuple)
	{
		// Called back by a listener that is being told of removed tuples.
		if (this->isRemovingTuples)
		{
			return;
		}

		auto it = this->tuples.begin();

		for (; it != this->tuples.end(); ++it)
		{
			if (it->Compare(tuple))
			{
				break;
			}
		}

		if (it == this->tuples.end())
		{
			return;
		}

		auto* removedTuple     = std::addressof(*it);
		// Worked out before the erase, while the element still exists.
		const bool wasSelected  = removedTuple == this->selectedTuple;

		// With the flag set, a nested RemoveTuple() from the listener returns at once. Otherwise
		// it could erase the element that the iterator still refers to.
		this->isRemovingTuples = true;
		this->listener->OnIceServerTupleRemoved(this, removedTuple);
		this->isRemovingTuples = false;

		this->tuples.erase(it);

		if (!wasSelected)
		{
			return;
		}

		// Cleared before a new selection is made, because it points at an erased element and
		// SetSelectedTuple() compares against it.
		this->selectedTuple = nullptr;

		if (
		  (this->state == IceState::CONNECTED || this->state == IceState::COMPLETED) && !this->tuples.empty())
		{
			SetSelectedTuple(std::addressof(this->tuples.front()));

			// The fallback tuple gets a full consent period, not the remainder of the previous
			// one.
			if (IsConsentCheckSupported())
			{
				if (IsConsentCheckRunning())
				{
					RestartConsentCheck();
				}
				else
				{
					StartConsentCheck();
				}
			}
		}
		else
		{
			this->state            = IceState::DISCONNECTED;
			this->remoteNomination = 0u;

			this->listener->OnIceServerDisconnected(this);

			if (IsConsentCheckSupported() && IsConsentCheckRunning())
			{
				StopConsentCheck();
			}
		}
	}

	// Shifts the current credentials into the old slot and installs the new ones. Only one old
	// pair is kept: restarting from A to B and then to C withdraws fragment A, keeps B as old and
	// makes C current. State, tuples and selection are left as they are, so the selected path
	// survives the restart.
	void IceServer::RestartIce(const std::string& usernameFragment, const std::string& password)
	{
		if (!this->oldUsernameFragment.empty())
		{
			this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);
		}

		this->oldUsernameFragment = this->usernameFragment;
		this->usernameFragment    = usernameFragment;
		this->oldPassword         = this->password;
		this->password            = password;
		// Nomination counting starts over, so a nomination of 1 counts again even if the last one
		// was 7.
		this->remoteNomination    = 0u;

		this->listener->OnIceServerLocalUsernameFragmentAdded(this, this->usernameFragment);

		// Gives the peer a full period to send its next request after the restart.
		if (IsConsentCheckSupported() && IsConsentCheckRunning())
		{
			RestartConsentCheck();
		}
	}

	void IceServer::Dump(int indentation) const
	{
		const int in = indentation * 2;

		SV_DUMP("%*s<IceServer>", in, "");
		SV_DUMP("%*s  state: %s", in, "", IceStateToString(this->state).c_str());
		SV_DUMP("%*s  tuples:", in, "");

		for (const auto& tuple : this->tuples)
		{
			tuple.Dump(indentation + 2);
		}

		if (this->selectedTuple)
		{
			SV_DUMP("%*s  selected tuple:", in, "");

			this->selectedTuple->Dump(indentation + 2);
		}

		SV_DUMP("%*s  consent timeout (ms): %u", in, "", unsigned{ this->consentTimeoutMs });
		SV_DUMP("%*s  remote nomination: %u", in, "", this->remoteNomination);
		SV_DUMP("%*s</IceServer>", in, "");
	}

	void IceServer::OnTimer(TimerHandleInterface* timer)
	{
		if (timer != this->consentCheckTimer)
		{
			return;
		}

		SV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
		SV_ASSERT(
		  this->state == IceState::COMPLETED || this->state == IceState::CONNECTED,
		  "ICE consent check timer fired but state is neither 'completed' nor 'connected'");
		SV_ASSERT(this->selectedTuple, "ICE consent check timer fired but there is not selected tuple");

		SV_WARN_TAG(ice, "ICE consent expired due to timeout, moving to 'disconnected' state");

		// State and nomination change before any callback, so a listener that asks for the state
		// while tuples are being removed already sees disconnected. The disconnected event itself
		// comes once the list is empty.
		this->state            = IceState::DISCONNECTED;
		this->remoteNomination = 0u;

		RemoveAllTuples();

		this->listener->OnIceServerDisconnected(this);
	}

	// Runs the checks in sequence and returns at the first failure. HandleTuple() and
	// RefreshConsentCheck() come after all of them, so a rejected request cannot add a tuple, move
	// the selection or renew the consent.
	void IceServer::ProcessStunRequest(RTC::ICE::StunPacket* request, RTC::TransportTuple* tuple)
	{
		// Checked before anything is answered: without FINGERPRINT (a bad one
		// never gets past parsing) the request may be anything from anywhere,
		// and answering it would let a spoofed source make us send more than
		// it sent. RFC 5389 drops such requests silently.
		if (!request->HasAttribute(RTC::ICE::StunPacket::AttributeType::FINGERPRINT))
		{
			SV_WARN_TAG(ice, "STUN request without FINGERPRINT attribute, discarded");

			return;
		}

		if (request->GetMethod() != RTC::ICE::StunPacket::Method::BINDING)
		{
			SV_WARN_TAG(
			  ice,
			  "STUN request with unknown method %#.3x => 400",
			  static_cast<unsigned int>(request->GetMethod()));

			SendErrorResponse(request, tuple, 400, "unknown method");

			return;
		}

		if (!request->HasAttribute(RTC::ICE::StunPacket::AttributeType::PRIORITY))
		{
			SV_WARN_TAG(ice, "STUN Binding request without PRIORITY attribute => 400");

			SendErrorResponse(request, tuple, 400, "missing PRIORITY attribute in STUN Binding request");

			return;
		}

		switch (request->CheckAuthentication(this->usernameFragment, this->password))
		{
			case RTC::ICE::StunPacket::AuthenticationResult::OK:
			{
				// The first request with the new credentials retires the old ones. This has to
				// happen before the answer is built, since SendSuccessResponse() signs with the
				// old password for as long as one is stored.
				if (!this->oldUsernameFragment.empty() && !this->oldPassword.empty())
				{
					SV_DEBUG_TAG(ice, "new ICE credentials applied");

					this->listener->OnIceServerLocalUsernameFragmentRemoved(this, this->oldUsernameFragment);

					this->oldUsernameFragment.clear();
					this->oldPassword.clear();
				}

				break;
			}

			case RTC::ICE::StunPacket::AuthenticationResult::UNAUTHORIZED:
			{
				// A peer that has not yet switched after a restart is still accepted. The old pair
				// stays stored, so the answer is signed with the password this peer knows.
				if (
				  !this->oldUsernameFragment.empty() && !this->oldPassword.empty() &&
				  request->CheckAuthentication(this->oldUsernameFragment, this->oldPassword) ==
				    RTC::ICE::StunPacket::AuthenticationResult::OK)
				{
					SV_DEBUG_TAG(ice, "using old ICE credentials");

					break;
				}

				SV_WARN_TAG(ice, "wrong authentication in STUN Binding request => 401");

				SendErrorResponse(request, tuple, 401, "wrong authentication in STUN Binding request");

				return;
			}

			case RTC::ICE::StunPacket::AuthenticationResult::BAD_MESSAGE:
			{
				SV_WARN_TAG(ice, "cannot check authentication in STUN Binding request => 400");

				SendErrorResponse(request, tuple, 400, "cannot check authentication in STUN Binding request");

				return;
			}
		}

		// We are the controlled agent; a peer claiming that role too is in
		// conflict (a zero tie-breaker is let through).
		if (
		  request->HasAttribute(RTC::ICE::StunPacket::AttributeType::ICE_CONTROLLED) &&
		  request->GetIceControlled() != 0u)
		{
			SV_WARN_TAG(ice, "peer indicates ICE-CONTROLLED in STUN Binding request => 487");

			SendErrorResponse(request, tuple, 487, "invalid ICE-CONTROLLED attribute in STUN Binding request");

			return;
		}

		SendSuccessResponse(request, tuple);

		const bool hasNomination =
		  request->HasAttribute(RTC::ICE::StunPacket::AttributeType::NOMINATION) ||
		  request->HasAttribute(RTC::ICE::StunPacket::AttributeType::OLD_NOMINATION);

		// The tuple is handed over only after the answer was sent, so the listener gets the
		// response before any added, selected or connected event it causes.
		HandleTuple(
		  tuple,
		  request->HasAttribute(RTC::ICE::StunPacket::AttributeType::USE_CANDIDATE),
		  hasNomination,
		  request->GetNomination());

		// Runs after HandleTuple() so that the request that first connects also starts the timer.
		// A request on any tuple renews the consent, not just one on the selected tuple.
		RefreshConsentCheck();
	}

	void IceServer::ProcessStunIndication(RTC::ICE::StunPacket* /*indication*/)
	{
		// Indications need no answer.
	}

	void IceServer::ProcessStunResponse(RTC::ICE::StunPacket* /*response*/)
	{
		// A lite agent sends no requests, so there is nothing to match.
	}

	void IceServer::SendSuccessResponse(const RTC::ICE::StunPacket* request, RTC::TransportTuple* tuple)
	{
		// Success and error responses are given the same buffer, so each has to be sent before the
		// next one is built.
		std::unique_ptr<RTC::ICE::StunPacket> response(request->CreateSuccessResponse(
		  RTC::ICE::StunResponseFactoryBuffer, sizeof(RTC::ICE::StunResponseFactoryBuffer)));

		response->AddXorMappedAddress(tuple->GetRemoteAddress());
		// Until the peer uses the new credentials, it checks our answers
		// with the old password.
		response->Protect(!this->oldPassword.empty() ? this->oldPassword : this->password);

		this->listener->OnIceServerSendStunPacket(this, response.get(), tuple);
	}

	void IceServer::SendErrorResponse(
	  const RTC::ICE::StunPacket* request, RTC::TransportTuple* tuple, uint16_t errorCode, const char* reason)
	{
		std::unique_ptr<RTC::ICE::StunPacket> response(request->CreateErrorResponse(
		  RTC::ICE::StunResponseFactoryBuffer, sizeof(RTC::ICE::StunResponseFactoryBuffer), errorCode, reason));

		// No password is passed, unlike for a success response; this path also serves requests
		// that failed authentication.
		response->Protect();

		this->listener->OnIceServerSendStunPacket(this, response.get(), tuple);
	}

	// Decides from the state and the request's nomination whether the tuple is merely stored or
	// also becomes the selected one. A plain request selects its tuple only when nothing is
	// selected yet; after that, moving the selection takes a nomination.
	void IceServer::HandleTuple(
	  RTC::TransportTuple* tuple, bool hasUseCandidate, bool hasNomination, uint32_t nomination)
	{
		const bool nominating = hasUseCandidate || hasNomination;
		// The comparison is strict: with 5 stored, another 5 does not advance but 6 does.
		// USE-CANDIDATE on its own leaves this false.
		const bool advances   = hasNomination && nomination > this->remoteNomination;

		switch (this->state)
		{
			case IceState::NEW:
			case IceState::DISCONNECTED:
			{
				const char* from = this->state == IceState::NEW ? "new" : "disconnected";

				SV_ASSERT(!this->selectedTuple, "state is '%s' but there is selected tuple", from);

				if (!nominating)
				{
					SV_DEBUG_TAG(
					  ice,
					  "transition from state '%s' to 'connected' [hasUseCandidate:%s, hasNomination:%s, nomination:%u]",
					  from,
					  BoolToString(hasUseCandidate),
					  BoolToString(hasNomination),
					  nomination);

					ConnectOnTuple(tuple);
				}
				else if (hasNomination && !advances)
				{
					// The path is remembered, but the state stays and nothing is selected. A
					// nomination of 0 ends up here, since 0 is not greater than the initial 0.
					AddTuple(tuple);
				}
				else
				{
					SV_DEBUG_TAG(
					  ice,
					  "transition from state '%s' to 'completed' [hasUseCandidate:%s, hasNomination:%s, nomination:%u]",
					  from,
					  BoolToString(hasUseCandidate),
					  BoolToString(hasNomination),
					  nomination);

					CompleteOnTuple(tuple, hasNomination, nomination);
				}

				break;
			}

			case IceState::CONNECTED:
			{
				SV_ASSERT(!this->tuples.empty(), "state is 'connected' but there are no tuples");
				SV_ASSERT(this->selectedTuple, "state is 'connected' but there is not selected tuple");

				if (!nominating)
				{
					// Stored as an alternative path; the selection does not move.
					AddTuple(tuple);

					break;
				}

				SV_DEBUG_TAG(
				  ice,
				  "transition from state 'connected' to 'completed' [hasUseCandidate:%s, hasNomination:%s, nomination:%u]",
				  BoolToString(hasUseCandidate),
				  BoolToString(hasNomination),
				  nomination);

				if (hasNomination && !advances)
				{
					AddTuple(tuple);

					break;
				}

				CompleteOnTuple(tuple, hasNomination, nomination);

				break;
			}

			case IceState::COMPLETED:
			{
				SV_ASSERT(!this->tuples.empty(), "state is 'completed' but there are no tuples");
				SV_ASSERT(this->selectedTuple, "state is 'completed' but there is not selected tuple");

				if (!nominating || (hasNomination && !advances && !hasUseCandidate))
				{
					AddTuple(tuple);

					break;
				}

				// USE-CANDIDATE can lead here without an advancing nomination; the tuple is then
				// selected and the stored nomination is kept.
				ReselectTuple(tuple, advances, nomination);

				break;
			}
		}
	}

	// The state is set before the selection is announced, so a listener that reads it in
	// OnIceServerSelectedTuple() already sees connected. For a new tuple the events come in the
	// order added, selected, connected.
	void IceServer::ConnectOnTuple(RTC::TransportTuple* tuple)
	{
		auto* storedTuple = AddTuple(tuple);

		this->state = IceState::CONNECTED;
		SetSelectedTuple(storedTuple);

		this->listener->OnIceServerConnected(this);
	}

	void IceServer::CompleteOnTuple(RTC::TransportTuple* tuple, bool hasNomination, uint32_t nomination)
	{
		auto* storedTuple = AddTuple(tuple);

		this->state = IceState::COMPLETED;
		SetSelectedTuple(storedTuple);

		// Completing through USE-CANDIDATE alone carries no number, so the stored one is left as
		// it was.
		if (hasNomination)
		{
			this->remoteNomination = nomination;
		}

		this->listener->OnIceServerCompleted(this);
	}

	void IceServer::ReselectTuple(RTC::TransportTuple* tuple, bool advances, uint32_t nomination)
	{
		auto* storedTuple = AddTuple(tuple);

		SetSelectedTuple(storedTuple);

		if (advances)
		{
			this->remoteNomination = nomination;
		}
	}

	// Returns the tuple held in the list, either the existing equal one or a fresh copy put at the
	// front. Callers must go on with this pointer and not their argument, which is never stored
	// itself.
	RTC::TransportTuple* IceServer::AddTuple(RTC::TransportTuple* tuple)
	{
		if (auto* storedTuple = HasTuple(tuple))
		{
			return storedTuple;
		}

		this->tuples.push_front(*tuple);

		auto* storedTuple = std::addressof(this->tuples.front());

		// No longer tied to the receive buffer.
		storedTuple->StoreRemoteAddress();

		this->listener->OnIceServerTupleAdded(this, storedTuple);

		// With a limit of 8, the ninth tuple triggers one removal. At most two entries are
		// protected, the new one and the selected one, so a removable one exists.
		if (this->tuples.size() > MaxTuples)
		{
			SV_WARN_TAG(ice, "too too many tuples, removing the oldest non selected one");

			bool removedTuple{ false };

			// Walks from the back, where the oldest entries are. The test against begin() at the
			// bottom of the loop stops the iterator from being decremented past the first element.
			for (auto it = std::prev(this->tuples.end());; --it)
			{
				auto* candidate = std::addressof(*it);

				if (candidate != storedTuple && candidate != this->selectedTuple)
				{
					this->isRemovingTuples = true;
					this->listener->OnIceServerTupleRemoved(this, candidate);
					this->isRemovingTuples = false;

					this->tuples.erase(it);
					removedTuple = true;

					break;
				}

				if (it == this->tuples.begin())
				{
					break;
				}
			}

			SV_ASSERT(removedTuple, "couldn't find any tuple to be removed");
		}

		return storedTuple;
	}

	void IceServer::RemoveAllTuples()
	{
		// A listener that reacts by closing a TCP connection calls back into
		// RemoveTuple(), which must not touch the list being walked.
		this->isRemovingTuples = true;

		for (auto& tuple : this->tuples)
		{
			this->listener->OnIceServerTupleRemoved(this, std::addressof(tuple));
		}

		this->isRemovingTuples = false;

		// The selected pointer would dangle once the list is cleared, so both go together.
		// OnIceServerSelectedTuple() is not called for this; the listener learns of the loss from
		// the removals.
		this->tuples.clear();
		this->selectedTuple = nullptr;
	}

	RTC::TransportTuple* IceServer::HasTuple(const RTC::TransportTuple* tuple) const
	{
		// The selected tuple is also in the list; trying it first spares the walk when it matches.
		if (this->selectedTuple && this->selectedTuple->Compare(tuple))
		{
			return this->selectedTuple;
		}

		for (const auto& storedTuple : this->tuples)
		{
			if (storedTuple.Compare(tuple))
			{
				// The constness comes only from this method being const. The list belongs to the
				// object, and callers need a pointer they can select.
				return const_cast<RTC::TransportTuple*>(std::addressof(storedTuple));
			}
		}

		return nullptr;
	}

	void IceServer::SetSelectedTuple(RTC::TransportTuple* storedTuple)
	{
		// Comparing addresses is enough, because AddTuple() stores equal tuples only once.
		// Selecting the same tuple again therefore raises no event.
		if (storedTuple == this->selectedTuple)
		{
			return;
		}

		this->selectedTuple = storedTuple;

		this->listener->OnIceServerSelectedTuple(this, this->selectedTuple);
	}

	void IceServer::StartConsentCheck()
	{
		SV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
		SV_ASSERT(!IsConsentCheckRunning(), "ICE consent check already running");
		SV_ASSERT(this->selectedTuple, "no selected tuple");

		// Created on first use and then reused, so a server with consent checks off never creates
		// a timer.
		if (!this->consentCheckTimer)
		{
			this->consentCheckTimer = this->shared->CreateTimer(this);
		}

		this->consentCheckTimer->Start(this->consentTimeoutMs, 0u);
	}

	void IceServer::RestartConsentCheck()
	{
		SV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
		SV_ASSERT(IsConsentCheckRunning(), "ICE consent check not running");
		SV_ASSERT(this->selectedTuple, "no selected tuple");

		this->consentCheckTimer->Restart(this->consentTimeoutMs, 0u);
	}

	void IceServer::RefreshConsentCheck()
	{
		// The state has to be tested, because a nomination that does not advance can leave it new
		// or disconnected. No tuple is selected then, and the assertion in StartConsentCheck()
		// would fail.
		if (
		  IsConsentCheckSupported() &&
		  (this->state == IceState::CONNECTED || this->state == IceState::COMPLETED))
		{
			if (IsConsentCheckRunning())
			{
				RestartConsentCheck();
			}
			else
			{
				StartConsentCheck();
			}
		}
	}

	void IceServer::StopConsentCheck()
	{
		SV_ASSERT(IsConsentCheckSupported(), "ICE consent check not supported");
		SV_ASSERT(IsConsentCheckRunning(), "ICE consent check not running");

		// The timer object is kept, so StartConsentCheck() can use it again after a reconnection.
		this->consentCheckTimer->Stop();
	}
} // namespace RTC::ICE
