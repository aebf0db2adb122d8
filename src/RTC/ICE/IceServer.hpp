#ifndef SV_RTC_ICE_ICE_SERVER_HPP
#define SV_RTC_ICE_ICE_SERVER_HPP

#include "RTC/ICE/StunPacket.hpp"
#include "RTC/TransportTuple.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/TimerHandleInterface.hpp"
#include "FBS/webRtcTransport_generated.h"
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace RTC::ICE
{
	// The ICE-lite agent of one WebRTC transport (always controlled): it owns
	// the local credentials, answers the peer's Binding requests, learns the
	// peer's paths from the requests that authenticate, elects the selected
	// path, follows nomination (USE-CANDIDATE or NOMINATION) and drops the
	// paths when consent is not refreshed in time. It never touches a socket:
	// every message to send and every event goes to its listener.
	class IceServer : public TimerHandleInterface::Listener
	{
	public:
		enum class IceState : uint8_t
		{
			NEW          = 1,
			CONNECTED    = 2,
			COMPLETED    = 3,
			DISCONNECTED = 4
		};

		static constexpr size_t MaxTuples{ 8u };

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Send this message on this tuple now; it is deleted as soon as the
			// call returns.
			virtual void OnIceServerSendStunPacket(
			  const IceServer* iceServer, const RTC::ICE::StunPacket* packet, RTC::TransportTuple* tuple) = 0;
			virtual void OnIceServerLocalUsernameFragmentAdded(
			  const IceServer* iceServer, const std::string& usernameFragment) = 0;
			virtual void OnIceServerLocalUsernameFragmentRemoved(
			  const IceServer* iceServer, const std::string& usernameFragment) = 0;
			virtual void OnIceServerTupleAdded(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
			// The tuple is erased right after the call.
			virtual void OnIceServerTupleRemoved(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
			virtual void OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) = 0;
			virtual void OnIceServerConnected(const IceServer* iceServer)    = 0;
			virtual void OnIceServerCompleted(const IceServer* iceServer)    = 0;
			virtual void OnIceServerDisconnected(const IceServer* iceServer) = 0;
		};

	public:
		static const std::string& IceStateToString(IceState state);
		static FBS::WebRtcTransport::IceState IceStateToFbs(IceState state);

	private:
		static const Utils::DenseHashMap<IceState, std::string> iceStateToString;

	public:
		// `consentTimeoutSec` 0 turns consent checks off; other values are
		// clamped to 10..60 seconds.
		IceServer(
		  Listener* listener,
		  SharedInterface* shared,
		  const std::string& usernameFragment,
		  const std::string& password,
		  uint8_t consentTimeoutSec);
		~IceServer() override;

		IceServer(const IceServer&)            = delete;
		IceServer& operator=(const IceServer&) = delete;

	public:
		void ProcessStunPacket(RTC::ICE::StunPacket* packet, RTC::TransportTuple* tuple);
		bool IsValidTuple(const RTC::TransportTuple* tuple) const
		{
			return HasTuple(tuple) != nullptr;
		}
		// Re-elects a known tuple on which valid media arrived.
		void MayForceSelectedTuple(const RTC::TransportTuple* tuple);
		// A path is gone (its TCP connection closed).
		void RemoveTuple(const RTC::TransportTuple* tuple);
		// New local credentials; requests with the old ones are still accepted
		// until one authenticates with the new ones.
		void RestartIce(const std::string& usernameFragment, const std::string& password);
		IceState GetState() const
		{
			return this->state;
		}
		RTC::TransportTuple* GetSelectedTuple() const
		{
			return this->selectedTuple;
		}
		const std::string& GetUsernameFragment() const
		{
			return this->usernameFragment;
		}
		const std::string& GetPassword() const
		{
			return this->password;
		}
		uint16_t GetConsentTimeoutMs() const
		{
			return this->consentTimeoutMs;
		}
		uint32_t GetRemoteNomination() const
		{
			return this->remoteNomination;
		}
		// Never shows the credentials.
		void Dump(int indentation = 0) const;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		void ProcessStunRequest(RTC::ICE::StunPacket* request, RTC::TransportTuple* tuple);
		void ProcessStunIndication(RTC::ICE::StunPacket* indication);
		void ProcessStunResponse(RTC::ICE::StunPacket* response);
		void SendSuccessResponse(const RTC::ICE::StunPacket* request, RTC::TransportTuple* tuple);
		void SendErrorResponse(
		  const RTC::ICE::StunPacket* request, RTC::TransportTuple* tuple, uint16_t errorCode, const char* reason);
		void HandleTuple(
		  RTC::TransportTuple* tuple, bool hasUseCandidate, bool hasNomination, uint32_t nomination);
		// The state moves of HandleTuple(): into 'connected' or 'completed' on
		// the tuple (from any other state), or, once completed, onto another
		// nominated tuple. The nomination is kept when it is given (completing)
		// or higher than the last one (reselecting).
		void ConnectOnTuple(RTC::TransportTuple* tuple);
		void CompleteOnTuple(RTC::TransportTuple* tuple, bool hasNomination, uint32_t nomination);
		void ReselectTuple(RTC::TransportTuple* tuple, bool advances, uint32_t nomination);
		RTC::TransportTuple* AddTuple(RTC::TransportTuple* tuple);
		RTC::TransportTuple* HasTuple(const RTC::TransportTuple* tuple) const;
		// Tells the listener of each tuple, newest first, and forgets them all.
		void RemoveAllTuples();
		void SetSelectedTuple(RTC::TransportTuple* storedTuple);
		bool IsConsentCheckSupported() const
		{
			return this->consentTimeoutMs != 0u;
		}
		bool IsConsentCheckRunning() const
		{
			return this->consentCheckTimer && this->consentCheckTimer->IsActive();
		}
		void StartConsentCheck();
		void RestartConsentCheck();
		// A request that arrives once connected or completed renews the consent.
		void RefreshConsentCheck();
		void StopConsentCheck();

	private:
		// Passed by argument.
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		std::string usernameFragment;
		std::string password;
		uint16_t consentTimeoutMs{ 0u };
		// Others.
		std::string oldUsernameFragment;
		std::string oldPassword;
		IceState state{ IceState::NEW };
		uint32_t remoteNomination{ 0u };
		// Newest first. A list, so that stored tuples never move: the selected
		// tuple and the listener's tables point at them.
		std::list<RTC::TransportTuple> tuples;
		RTC::TransportTuple* selectedTuple{ nullptr };
		TimerHandleInterface* consentCheckTimer{ nullptr };
		bool isRemovingTuples{ false };
	};
} // namespace RTC::ICE

#endif
