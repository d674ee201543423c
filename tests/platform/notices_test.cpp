/*
 * Checks where message boxes and debug text end up. The tests send them through the virtual
 * platform's services or straight to ShowMessageBox, then read back either the recorded lists or
 * the captured stderr. Whether to record is state the tests share, so each one sets it before
 * sending anything, and those that switch it on switch it off at the end.
 */
#include "platform/notices.h"
#include "platform/virtual.h"

#include <gtest/gtest.h>

// The virtual platform's notices, which record while asked to.
TEST(Notices, RecordedInOrderWithCaptions) {
  const PlatformServices& s = VirtualServices();
  RecordNotices(true);
  ClearRecordedNotices();
  s.showMessageBox(s.context, "Table File Open Error", "MIDI File Parser");
  s.showMessageBox(s.context, "Alloc WaveHead Error", "Quavelle");
  s.writeDebugText(s.context, "Hello.\n");
  // The same text twice on purpose: the record must hold both copies, joined in order with nothing
  // added between them.
  s.writeDebugText(s.context, "Hello.\n");
  auto boxes = RecordedMessageBoxes();
  // An assertion that ends the test here, since the lines below index both entries.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Table File Open Error");
  EXPECT_EQ(boxes[0].caption, "MIDI File Parser");
  EXPECT_EQ(boxes[1].text, "Alloc WaveHead Error");
  EXPECT_EQ(boxes[1].caption, "Quavelle");
  EXPECT_EQ(RecordedDebugText(), "Hello.\nHello.\n");
  ClearRecordedNotices();
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  RecordNotices(false);
}

TEST(Notices, LiveMessageBoxIsOneLineOnStderr) {
  const PlatformServices& s = VirtualServices();
  RecordNotices(false);
  testing::internal::CaptureStderr();
  s.showMessageBox(s.context, "Table File Open Error", "MIDI File Parser");
  ShowMessageBox("Alloc WaveHead Error", "Quavelle");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MIDI File Parser: Table File Open Error\nQuavelle: Alloc WaveHead Error\n");
}

// The system's message box never records, whatever the virtual platform is asked.
TEST(Notices, TheSystemsMessageBoxIsNeverRecorded) {
  RecordNotices(true);
  ClearRecordedNotices();
  testing::internal::CaptureStderr();
  ShowMessageBox("Table File Open Error", "MIDI File Parser");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MIDI File Parser: Table File Open Error\n");
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  RecordNotices(false);
}
