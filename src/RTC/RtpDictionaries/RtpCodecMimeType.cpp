// Translates between codec MIME text such as "audio/opus" and a pair of enum values, using one
// pair of tables per direction. SetMimeType() splits and lowercases the text, looks up both halves
// and ends in UpdateMimeType(), which rebuilds the stored text from the enums. ToString()
// therefore returns the tables' spelling and not the caller's. Code that assigns type or subtype
// directly has to call UpdateMimeType() itself, or the text goes stale.
#define SV_CLASS "RTC::RtpCodecMimeType"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Class variables. */

	// clang-format off
	const Utils::DenseHashMap<std::string, RtpCodecMimeType::Type> RtpCodecMimeType::String2Type =
	{
		{ "audio", RtpCodecMimeType::Type::AUDIO },
		{ "video", RtpCodecMimeType::Type::VIDEO }
	};

	// UNSET has no entry here, so building the text of a type that was never set throws.
	const Utils::DenseHashMap<RtpCodecMimeType::Type, std::string> RtpCodecMimeType::Type2String =
	{
		{ RtpCodecMimeType::Type::AUDIO, "audio" },
		{ RtpCodecMimeType::Type::VIDEO, "video" }
	};

	// Keys must be lowercase, because SetMimeType() lowercases its input before the lookup. A new
	// subtype needs an entry here and one in Subtype2String; with only this one, parsing succeeds
	// but UpdateMimeType() throws.
	const Utils::DenseHashMap<std::string, RtpCodecMimeType::Subtype> RtpCodecMimeType::String2Subtype =
	{
		// Audio codecs.
		{ "opus",            RtpCodecMimeType::Subtype::OPUS            },
		{ "multiopus",       RtpCodecMimeType::Subtype::MULTIOPUS       },
		{ "pcma",            RtpCodecMimeType::Subtype::PCMA            },
		{ "pcmu",            RtpCodecMimeType::Subtype::PCMU            },
		{ "isac",            RtpCodecMimeType::Subtype::ISAC            },
		{ "g722",            RtpCodecMimeType::Subtype::G722            },
		{ "ilbc",            RtpCodecMimeType::Subtype::ILBC            },
		{ "silk",            RtpCodecMimeType::Subtype::SILK            },
		// Video codecs.
		{ "vp8",             RtpCodecMimeType::Subtype::VP8             },
		{ "vp9",             RtpCodecMimeType::Subtype::VP9             },
		{ "h264",            RtpCodecMimeType::Subtype::H264            },
		{ "av1",             RtpCodecMimeType::Subtype::AV1             },
		// Complementary codecs.
		{ "cn",              RtpCodecMimeType::Subtype::CN              },
		{ "telephone-event", RtpCodecMimeType::Subtype::TELEPHONE_EVENT },
		// Feature codecs.
		{ "rtx",             RtpCodecMimeType::Subtype::RTX             },
		{ "ulpfec",          RtpCodecMimeType::Subtype::ULPFEC          },
		{ "x-ulpfecuc",      RtpCodecMimeType::Subtype::X_ULPFECUC      },
		{ "flexfec",         RtpCodecMimeType::Subtype::FLEXFEC         },
		{ "red",             RtpCodecMimeType::Subtype::RED             }
	};

	// Holds the spelling used for output, which differs in case from the lookup keys: "audio/ilbc"
	// is read as ILBC and comes back as "audio/iLBC". Lowercased, each name is a key of
	// String2Subtype, so the output can be parsed again.
	const Utils::DenseHashMap<RtpCodecMimeType::Subtype, std::string> RtpCodecMimeType::Subtype2String =
	{
		// Audio codecs.
		{ RtpCodecMimeType::Subtype::OPUS,            "opus"            },
		{ RtpCodecMimeType::Subtype::MULTIOPUS,       "multiopus"       },
		{ RtpCodecMimeType::Subtype::PCMA,            "PCMA"            },
		{ RtpCodecMimeType::Subtype::PCMU,            "PCMU"            },
		{ RtpCodecMimeType::Subtype::ISAC,            "ISAC"            },
		{ RtpCodecMimeType::Subtype::G722,            "G722"            },
		{ RtpCodecMimeType::Subtype::ILBC,            "iLBC"            },
		{ RtpCodecMimeType::Subtype::SILK,            "SILK"            },
		// Video codecs.
		{ RtpCodecMimeType::Subtype::VP8,             "VP8"             },
		{ RtpCodecMimeType::Subtype::VP9,             "VP9"             },
		{ RtpCodecMimeType::Subtype::H264,            "H264"            },
		{ RtpCodecMimeType::Subtype::AV1,             "AV1"             },
		// Complementary codecs.
		{ RtpCodecMimeType::Subtype::CN,              "CN"              },
		{ RtpCodecMimeType::Subtype::TELEPHONE_EVENT, "telephone-event" },
		// Feature codecs.
		{ RtpCodecMimeType::Subtype::RTX,             "rtx"             },
		{ RtpCodecMimeType::Subtype::ULPFEC,          "ulpfec"          },
		{ RtpCodecMimeType::Subtype::X_ULPFECUC,      "x-ulpfecuc"      },
		{ RtpCodecMimeType::Subtype::FLEXFEC,         "flexfec"         },
		{ RtpCodecMimeType::Subtype::RED,             "red"             }
	};
	// clang-format on

	namespace
	{
		// ASCII only, independent of the C locale.
		void AsciiToLowerCase(std::string& text)
		{
			for (auto& c : text)
			{
				// Bytes outside A-Z, such as digits and '-', stay untouched, so "X-ULPFECUC"
				// becomes "x-ulpfecuc".
				if (c >= 'A' && c <= 'Z')
				{
					c = static_cast<char>(c + ('a' - 'A'));
				}
			}
		}
	} // namespace

	/* Instance methods. */

	void RtpCodecMimeType::SetMimeType(const std::string& mimeType)
	{
		const auto slashPos = mimeType.find('/');

		// Both halves must be non-empty: "opus" has no slash, "/opus" has it at 0 and "audio/" has
		// it at 5, the last index. For an empty text the first test already holds, so the wrapped
		// size() - 1 is never evaluated.
		if (slashPos == std::string::npos || slashPos == 0 || slashPos == mimeType.size() - 1)
		{
			SV_THROW_TYPE_ERROR("wrong codec MIME");
		}

		std::string type    = mimeType.substr(0, slashPos);
		// Only the first slash splits; a further one stays in the subtype, which then matches no
		// table key.
		std::string subtype = mimeType.substr(slashPos + 1);

		AsciiToLowerCase(type);
		AsciiToLowerCase(subtype);

		// The two halves are looked up independently.
		{
			auto it = RtpCodecMimeType::String2Type.find(type);

			if (it == RtpCodecMimeType::String2Type.end())
			{
				SV_THROW_TYPE_ERROR("unknown codec MIME type '%s'", type.c_str());
			}

			// Stored before the subtype is checked, so an unknown subtype throws with the new type
			// already in place and the old subtype and text kept.
			this->type = it->second;
		}

		{
			auto it = RtpCodecMimeType::String2Subtype.find(subtype);

			if (it == RtpCodecMimeType::String2Subtype.end())
			{
				SV_THROW_TYPE_ERROR("unknown codec MIME subtype '%s'", subtype.c_str());
			}

			this->subtype = it->second;
		}

		// Needed last, as it reads both enums just stored.
		UpdateMimeType();
	}

	void RtpCodecMimeType::UpdateMimeType()
	{
		// at() throws for a code outside the tables (a programming error).
		this->mimeType = RtpCodecMimeType::Type2String.at(this->type) + "/" +
		                 RtpCodecMimeType::Subtype2String.at(this->subtype);
	}
} // namespace RTC
