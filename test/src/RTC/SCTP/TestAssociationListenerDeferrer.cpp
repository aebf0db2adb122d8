/*
 * Checks that a deferrer placed between an association and its listener holds events back while a
 * scope is open and delivers them, in the order raised, once the scope ends. OrderListener turns
 * events into text lines, so one vector comparison covers both order and arguments. Queued events
 * need a ready deferrer, which a ScopedDeferrer provides for its lifetime; sending data, the
 * transport check and lifecycle callbacks are passed on at once.
 */
#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <functional>
#include <string>
#include <vector>

using RTC::SCTP::AssociationListenerDeferrer;
using ErrorKind = RTC::SCTP::Types::ErrorKind;

namespace
{
	// Writes one line per event, so that order and arguments can be compared
	// at once. `onEvent` lets a check call back into the deferrer while an
	// event is delivered.
	class OrderListener : public mocks::RTC::SCTP::MockAssociationListener
	{
	public:
		void OnAssociationConnecting() override
		{
			Record("connecting");
		}
		void OnAssociationConnected() override
		{
			Record("connected");
		}
		void OnAssociationError(ErrorKind kind, std::string_view message) override
		{
			// The kind is written as its number, so the expected lines depend on the enumerator's
			// value: PARSE_FAILED with the text bad gives "error 3 bad".
			Record("error " + std::to_string(static_cast<int>(kind)) + " " + std::string(message));
		}
		void OnAssociationClosed(ErrorKind kind, std::string_view message) override
		{
			Record("closed " + std::to_string(static_cast<int>(kind)) + " " + std::string(message));
		}
		void OnAssociationMessageReceived(RTC::SCTP::Message message) override
		{
			Record(
			  "message " + std::to_string(message.GetStreamId()) + " " +
			  std::to_string(message.GetPayloadLength()));
		}
		void OnAssociationStreamsResetFailed(std::span<const uint16_t> ids, std::string_view reason) override
		{
			std::string line = "reset-failed";

			for (auto id : ids)
			{
				line += " " + std::to_string(id);
			}

			Record(line + " " + std::string(reason));
		}
		void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override
		{
			Record("low " + std::to_string(streamId));
		}
		void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId) override
		{
			Record("end " + std::to_string(lifecycleId));
		}

	private:
		// The line is stored before onEvent runs, so lines recorded by a nested delivery land
		// behind the one that caused them.
		void Record(const std::string& line)
		{
			this->lines.push_back(line);

			if (this->onEvent)
			{
				this->onEvent(line);
			}
		}

	public:
		std::vector<std::string> lines;
		// Empty unless a section sets it; Record tests for that because calling an empty
		// std::function throws.
		std::function<void(const std::string&)> onEvent;
	};
} // namespace

SCENARIO("SCTP association listener deferrer", "[sctp][deferrer]")
{
	// Catch2 runs the scenario body anew for each section, so each one starts with an empty
	// listener and a deferrer that is not ready.
	OrderListener listener;
	AssociationListenerDeferrer deferrer(&listener);

	SECTION("queued events reach the listener in order, after the scope, with their arguments")
	{
		{
			AssociationListenerDeferrer::ScopedDeferrer scope(deferrer);

			deferrer.OnAssociationConnecting();
			deferrer.OnAssociationConnected();

			{
				// The caller's list and text die before the scope ends.
				std::vector<uint16_t> ids{ 3, 1, 2 };
				std::string reason{ "denied" };

				deferrer.OnAssociationStreamsResetFailed(ids, reason);
			}

			deferrer.OnAssociationMessageReceived(RTC::SCTP::Message(7, 51, std::vector<uint8_t>(5)));
			// The temporary string is gone after this statement, so the text read at delivery has
			// to be the deferrer's own copy.
			deferrer.OnAssociationError(ErrorKind::PARSE_FAILED, std::string("bad"));

			for (uint16_t i = 0; i < 6; ++i)
			{
				deferrer.OnAssociationStreamBufferedAmountLow(i);
			}

			// The scope is still open here; its destructor at the closing brace below is what
			// delivers.
			REQUIRE(listener.lines.empty());
		}

		const std::vector<std::string> expected{ "connecting", "connected", "reset-failed 3 1 2 denied",
			                                       "message 7 5",  "error 3 bad", "low 0",
			                                       "low 1",       "low 2",     "low 3",
			                                       "low 4",       "low 5" };

		REQUIRE(listener.lines == expected);
	}

	SECTION("pass-through callbacks are delivered at once and return the listener's answer")
	{
		const uint8_t bytes[]{ 1, 2, 3 };

		listener.sendDataResult        = false;
		listener.transportReadyForSctp = false;

		// No scope is open here, so these calls must work on a deferrer that is not ready.
		REQUIRE(!deferrer.OnAssociationSendData(bytes, sizeof(bytes)));
		REQUIRE(!deferrer.OnAssociationIsTransportReadyForSctp());
		REQUIRE(listener.ConsumeFirstSentPacket() == std::vector<uint8_t>{ 1, 2, 3 });

		{
			AssociationListenerDeferrer::ScopedDeferrer scope(deferrer);

			deferrer.OnAssociationLifecycleMessageEnd(9);
			deferrer.OnAssociationLifecycleMessageExpired(9, true);
			deferrer.OnAssociationLifecycleMessageDelivered(8);

			// Only the end event shows up in lines, because OrderListener overrides that callback
			// alone; the other two are asked for through the mock.
			REQUIRE(listener.lines == std::vector<std::string>{ "end 9" });
			REQUIRE(listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(9, true));
			REQUIRE(listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(8));
			listener.sendDataResult = true;
			REQUIRE(deferrer.OnAssociationSendData(bytes, sizeof(bytes)));
		}
	}

	SECTION("a listener calling back during delivery gets the inner events before the outer rest")
	{
		listener.onEvent = [&](const std::string& line)
		{
			if (line == "connecting")
			{
				// A second scope can open here only if the deferrer left the ready state before it
				// began to deliver, since making a ready one ready again is fatal.
				AssociationListenerDeferrer::ScopedDeferrer inner(deferrer);

				deferrer.OnAssociationClosed(ErrorKind::SUCCESS, "inner");
			}
		};

		{
			AssociationListenerDeferrer::ScopedDeferrer scope(deferrer);

			deferrer.OnAssociationConnecting();
			deferrer.OnAssociationConnected();
		}

		REQUIRE(listener.lines == std::vector<std::string>{ "connecting", "closed 0 inner", "connected" });
	}

	SECTION("misuse is a fatal assertion")
	{
		REQUIRE(
		  helpers::AbortText([&]() { deferrer.OnAssociationConnected(); }).find(
		    "OnAssociationConnected() | failed assertion `this->ready`: not ready") != std::string::npos);
		REQUIRE(
		  helpers::AbortText([&]() { deferrer.TriggerDeferredCallbacks(); }).find(
		    "TriggerDeferredCallbacks() | failed assertion `this->ready`: not ready") != std::string::npos);

		// Opened only now: the two checks above need a deferrer that is not ready, the next one
		// needs a ready one.
		AssociationListenerDeferrer::ScopedDeferrer scope(deferrer);

		REQUIRE(
		  helpers::AbortText([&]() { deferrer.SetReady(); }).find(
		    "SetReady() | failed assertion `!this->ready`: already ready") != std::string::npos);
	}

	SECTION("destroying the deferrer delivers nothing")
	{
		OrderListener other;

		{
			auto* local = new AssociationListenerDeferrer(&other);

			// Made ready by hand, since the end of a scope would deliver the event; this way the
			// destructor runs with it still queued.
			local->SetReady();
			local->OnAssociationConnected();
			delete local;
		}

		REQUIRE(other.lines.empty());
	}
}
