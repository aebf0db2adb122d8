#include "RTC/RTP/Codecs/PictureIdList.hpp"
#include <catch2/catch_test_macros.hpp>

using RTC::RTP::Codecs::PictureIdList;

SCENARIO("PictureIdList", "[rtp][codecs][pictureidlist]")
{
	PictureIdList list;

	// With fewer than two entries the current layer is the answer.
	REQUIRE(list.GetLayer(100, 3) == 3);
	list.Push(30767, 0);
	REQUIRE(list.GetLayer(30767, 3) == 3);

	list.Push(30768, 1);
	list.Push(30772, 2);
	list.Push(30773, 0);

	REQUIRE(list.GetLayer(30767, 0) == 0);
	REQUIRE(list.GetLayer(30768, 0) == 1);
	REQUIRE(list.GetLayer(30769, 0) == 1);
	REQUIRE(list.GetLayer(30772, 0) == 2);
	REQUIRE(list.GetLayer(30773, 0) == 0);

	// 1000 picture ids apart is still kept; 1001 is not.
	list.Push(31767, 1);
	REQUIRE(list.GetSize() == 5);
	list.Push(31768, 2);
	REQUIRE(list.GetSize() == 5);
	REQUIRE(list.GetLayer(31767, 0) == 1);
	// Older than every entry: the oldest entry's layer.
	REQUIRE(list.GetLayer(30767, 0) == 1);

	// Across the 15-bit wrap, every entry below 31767 is more than 1000 away.
	list.Push(0, 0);
	REQUIRE(list.GetSize() == 3);
	REQUIRE(list.GetLayer(0, 0) == 0);
	REQUIRE(list.GetLayer(31767, 0) == 1);

	// A negative layer in the history defers to the current one.
	PictureIdList negative;

	negative.Push(10, -1);
	negative.Push(20, 1);
	REQUIRE(negative.GetLayer(15, 2) == 2);
	REQUIRE(negative.GetLayer(25, 2) == 2);
}
