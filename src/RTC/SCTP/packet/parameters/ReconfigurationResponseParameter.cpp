// Reads, writes and dumps a response that lives directly in its buffer: sequence number at byte 4,
// result at byte 8 and, optionally, two TSNs at bytes 12 and 16. The length alone tells whether
// the TSN pair is there: 12 bytes without it, 20 with it. HasValidLength() is the check handed to
// strict parsing, and the getters, SetNextTsns() and Dump() all depend on that same distinction.
#define SV_CLASS "RTC::SCTP::ReconfigurationResponseParameter"

#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class variables. */

		const std::unordered_map<ReconfigurationResponseParameter::Result, std::string>
		  ReconfigurationResponseParameter::Result2String = {
			  { Result::SUCCESS_NOTHING_TO_DO, "SUCCESS_NOTHING_TO_DO" },
			  { Result::SUCCESS_PERFORMED, "SUCCESS_PERFORMED" },
			  { Result::DENIED, "DENIED" },
			  { Result::ERROR_WRONG_SSN, "ERROR_WRONG_SSN" },
			  { Result::ERROR_REQUEST_ALREADY_IN_PROGRESS, "ERROR_REQUEST_ALREADY_IN_PROGRESS" },
			  { Result::ERROR_BAD_SEQUENCE_NUMBER, "ERROR_BAD_SEQUENCE_NUMBER" },
			  { Result::IN_PROGRESS, "IN_PROGRESS" }
		  };

		/* Class methods. */

		const std::string& ReconfigurationResponseParameter::ResultToString(Result result)
		{
			// Built on first use; the initialisation of a local static is safe
			// when several worker threads get here at once.
			static const std::string Unknown{ "UNKNOWN" };

			// The result may come from the wire and be a number without an entry, such as 7, which
			// must end in the fallback string.
			const auto it = Result2String.find(result);

			return it != Result2String.end() ? it->second : Unknown;
		}

		bool ReconfigurationResponseParameter::HasValidLength(
		  const ReconfigurationResponseParameter* parameter)
		{
			const uint16_t lengthField = parameter->GetLengthField();

			// The TSNs come as a pair or not at all: a length of 16, with room for just one of
			// them, is refused.
			if (lengthField != HeaderLength && lengthField != WithNextTsnsLength)
			{
				SV_WARN_TAG(
				  sctp,
				  "ReconfigurationResponseParameter length field must be %zu or %zu",
				  HeaderLength,
				  WithNextTsnsLength);

				return false;
			}

			return true;
		}

		/* Instance methods. */

		ReconfigurationResponseParameter::ReconfigurationResponseParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// Covers the fixed fields only; room for the TSN pair is added by SetNextTsns().
			SetLength(HeaderLength);
		}

		void ReconfigurationResponseParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ReconfigurationResponseParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  re-configuration response sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationResponseSequenceNumber());
			// The number is printed beside the name, so a result shown as UNKNOWN can still be
			// identified.
			SV_DUMP(
			  "%*s  result: %u (%s)",
			  indentation * 2,
			  "",
			  static_cast<uint32_t>(GetResult()),
			  ResultToString(GetResult()).c_str());
			SV_DUMP("%*s  has next tsns: %s", indentation * 2, "", HasNextTsns() ? "yes" : "no");

			// Without this test the getters would print 0, which looks like a real TSN.
			if (HasNextTsns())
			{
				SV_DUMP("%*s  sender next tsn: %u", indentation * 2, "", GetSenderNextTsn());
				SV_DUMP("%*s  receiver next tsn: %u", indentation * 2, "", GetReceiverNextTsn());
			}
			SV_DUMP("%*s</SCTP::ReconfigurationResponseParameter>", indentation * 2, "");
		}

		uint32_t ReconfigurationResponseParameter::GetReconfigurationResponseSequenceNumber() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}

		void ReconfigurationResponseParameter::SetReconfigurationResponseSequenceNumber(uint32_t value)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 4, value);
		}

		ReconfigurationResponseParameter::Result ReconfigurationResponseParameter::GetResult() const
		{
			// The cast checks no range; the enum has uint32_t as its underlying type, so it can
			// hold whatever was received.
			return static_cast<Result>(Utils::Byte::Get4Bytes(GetBuffer(), 8));
		}

		void ReconfigurationResponseParameter::SetResult(Result result)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 8, static_cast<uint32_t>(result));
		}

		uint32_t ReconfigurationResponseParameter::GetSenderNextTsn() const
		{
			// 8 is what remains of 20 bytes after the 12 fixed ones. The test keeps the read
			// inside a parameter that ends at byte 12.
			return GetVariableLengthValueLength() == 8u ? Utils::Byte::Get4Bytes(GetBuffer(), 12) : 0u;
		}

		uint32_t ReconfigurationResponseParameter::GetReceiverNextTsn() const
		{
			return GetVariableLengthValueLength() == 8u ? Utils::Byte::Get4Bytes(GetBuffer(), 16) : 0u;
		}

		void ReconfigurationResponseParameter::SetNextTsns(uint32_t senderNextTsn, uint32_t receiverNextTsn)
		{
			// The resize has to precede the writes: bytes 12 to 19 belong to the parameter only
			// once its length is 20.
			if (!HasNextTsns())
			{
				SetVariableLengthValueLength(8u);
			}

			Utils::Byte::Set4Bytes(GetBuffer(), 12, senderNextTsn);
			Utils::Byte::Set4Bytes(GetBuffer(), 16, receiverNextTsn);
		}
	} // namespace SCTP
} // namespace RTC
