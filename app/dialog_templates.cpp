// Dialog templates 102, 135 and 100: every control with its id, kind, text,
// position and size in dialog units, and its style.
#include "app_resources.h"

namespace {

using K = DlgKind;
// Marks a control that has no number to be found by, so many rows of one table share it. A control
// that code must change at run time needs an id of its own, as the captions 1105 to 1107 and 1135
// to 1137 have. The numbers after the text are left, top, width and height: the label "COM port:"
// at 13 with width 34 ends at 47, clear of the combo at 53. Titles with leading spaces leave room
// for a button over the frame, such as 1099 from 11 to 25.
constexpr int NO_ID = DLG_NO_ID;
constexpr unsigned RO = DLG_READ_ONLY;
// The flag does not change how a row's position is read: the first number is still the left edge.
// To line up right edges, left plus width must agree: 1005 at 73 with width 30 and 1003 at 43 with
// width 60 both end at 103. Widening a field in such a column means moving its left edge back by
// the same amount.
constexpr unsigned RIGHT = DLG_RIGHT;
// Set on all three combos, 1100, 1132 and 1134. Their rows hold an empty text and no items, so the
// lists have to be filled by code. In a sorted list an item's index depends on the other items, so
// code that selects one should look it up by its text and not count on the order of adding.
constexpr unsigned SORTED = DLG_SORTED;
// Set on the first radio button of each set, while the buttons after it carry 0: 1109 leads 1110,
// and 1117 leads 1118 and 1119. The flag is what separates the two choices in the table, since IP
// assignment and IP version are picked independently. Row order therefore matters: keep a set's
// rows together with the flagged one first, and give a new set its own flag.
constexpr unsigned GROUP = DLG_GROUP;

// Main window. Value fields are right-aligned, except the status line and
// the firmware path.
constexpr DlgControl MAIN_WINDOW[] = {
    // Communication port
    {NO_ID, K::GroupBox, "       Communication port", 7, 10, 645, 30, 0},
    {1099, K::PushButton, "", 11, 8, 14, 12, 0},
    {NO_ID, K::Label, "COM port:", 13, 25, 34, 8, 0},
    {1100, K::Combo, "", 53, 23, 47, 30, SORTED},
    {NO_ID, K::Label, "Status:", 113, 25, 24, 8, 0},
    {1001, K::Edit, "", 143, 23, 250, 12, RO},

    // Cat 1 - Device properties; all its fields are read-only here
    {1031, K::GroupBox, "       Cat 1 - Device properties", 7, 50, 225, 105, 0},
    {1007, K::PushButton, "", 11, 48, 14, 12, 0},
    {NO_ID, K::Label, "1. FPGA:", 13, 65, 30, 8, 0},
    {1005, K::Edit, "", 73, 63, 30, 12, RO | RIGHT},
    {NO_ID, K::Label, "3. Firmware:", 13, 81, 42, 8, 0},
    {1006, K::Edit, "", 73, 78, 30, 12, RO | RIGHT},
    {NO_ID, K::Label, "4. S/N:", 13, 96, 24, 8, 0},
    {1003, K::Edit, "", 43, 92, 60, 12, RO | RIGHT},
    {NO_ID, K::Label, "5. Type:", 13, 110, 28, 8, 0},
    {1002, K::Edit, "", 43, 108, 60, 12, RO | RIGHT},
    {NO_ID, K::Label, "6. HW rev:", 14, 127, 36, 8, 0},
    {1004, K::Edit, "", 73, 123, 30, 12, RO | RIGHT},
    {NO_ID, K::Label, "8. Prod date:", 120, 65, 44, 8, 0},
    {1008, K::Edit, "", 165, 63, 45, 12, RO | RIGHT},
    {NO_ID, K::Label, "9. I2C addr:", 120, 82, 40, 8, 0},
    {1011, K::Edit, "", 180, 78, 30, 12, RO | RIGHT},
    {1029, K::PushButton, "", 211, 78, 16, 13, 0},
    {NO_ID, K::Label, "10. Baudrate:", 119, 96, 46, 8, 0},
    {1025, K::Edit, "", 165, 92, 45, 12, RO | RIGHT},
    {1030, K::PushButton, "", 211, 92, 16, 13, 0},
    {NO_ID, K::Label, "11. Subtype:", 119, 111, 43, 8, 0},
    {1026, K::Edit, "", 180, 107, 30, 12, RO | RIGHT},

    // Cat 2 - Configuration
    {NO_ID, K::GroupBox, "       Cat 2 - Configuration", 241, 50, 115, 105, 0},
    {1010, K::PushButton, "", 243, 48, 14, 12, 0},
    {NO_ID, K::Label, "2. Application:", 245, 66, 47, 8, 0},
    {NO_ID, K::Label, "0 = Failsafe; 1 = Normal", 254, 76, 79, 8, 0},
    {1009, K::Edit, "", 308, 63, 29, 12, RIGHT},
    {1012, K::PushButton, "", 337, 62, 16, 13, 0},
    {NO_ID, K::Label, "3. Volatile Storage:", 245, 88, 62, 8, 0},
    {NO_ID, K::Label, "0 = Disabled; 1 = Enabled", 254, 100, 84, 8, 0},
    {1022, K::Edit, "", 308, 85, 29, 12, RIGHT},
    {1023, K::PushButton, "", 337, 84, 16, 13, 0},
    {NO_ID, K::Label, "4. Persist All:", 245, 114, 43, 8, 0},
    {1020, K::PushButton, "Store", 308, 110, 30, 12, 0},
    {NO_ID, K::Label, "5. #Flash writes:", 245, 129, 56, 8, 0},
    {1028, K::Edit, "", 308, 125, 29, 12, RIGHT},

    // Device status
    {NO_ID, K::GroupBox, "       Device status", 366, 50, 285, 105, 0},
    {1032, K::PushButton, "", 370, 48, 14, 12, 0},
    {1093, K::Picture, "XRN-5816", 381, 64, 135, 85, 0},
    {NO_ID, K::Label, "TS rate:", 523, 65, 27, 8, 0},
    {1088, K::Edit, "", 516, 75, 60, 12, RIGHT},
    {1091, K::Edit, "", 516, 90, 60, 12, RIGHT},
    {1090, K::Edit, "", 516, 104, 60, 12, RIGHT},
    {1092, K::Edit, "", 516, 119, 60, 12, RIGHT},
    {NO_ID, K::Label, "#Dropped:", 590, 65, 36, 8, 0},
    {1089, K::Edit, "", 584, 75, 59, 12, RIGHT},
    {1102, K::Edit, "", 584, 90, 59, 12, RIGHT},
    {1103, K::Edit, "", 584, 104, 59, 12, RIGHT},
    {1104, K::Edit, "", 584, 119, 59, 12, RIGHT},

    // Cat 3 - Network
    {NO_ID, K::GroupBox, "       Cat 3 - Network", 7, 160, 349, 151, 0},
    {1018, K::PushButton, "", 11, 158, 14, 12, 0},
    {NO_ID, K::Label, "1. IPv4 address:", 13, 174, 54, 8, 0},
    {1016, K::Edit, "", 68, 170, 65, 12, RIGHT},
    {NO_ID, K::Label, "2. IPv4 subnet:", 13, 191, 51, 8, 0},
    {1015, K::Edit, "", 68, 186, 65, 12, RIGHT},
    {NO_ID, K::Label, "3. IPv4 gateway:", 13, 206, 57, 8, 0},
    {1017, K::Edit, "", 68, 202, 65, 12, RIGHT},
    {NO_ID, K::Label, "4. DHCP enabled:", 13, 222, 58, 8, 0},
    {1014, K::Edit, "", 103, 218, 30, 12, RIGHT},
    {NO_ID, K::Label, "5. Reboot:", 13, 240, 36, 8, 0},
    {1027, K::PushButton, "Reboot", 66, 237, 68, 12, 0},
    {NO_ID, K::Label, "6. MAC addr:", 14, 255, 44, 8, 0},
    {1019, K::Edit, "", 66, 253, 67, 12, RIGHT},
    {NO_ID, K::Label, "7. IP Version:", 154, 173, 44, 8, 0},
    {NO_ID, K::Label, "0 = IPv4; 1 = IPv6; 2 = Both", 164, 185, 94, 8, 0},
    {1024, K::Edit, "", 277, 170, 30, 12, RIGHT},
    {NO_ID, K::Label, "8. IPv6 address:", 154, 200, 54, 8, 0},
    {1113, K::Edit, "", 210, 197, 97, 12, RIGHT},
    {NO_ID, K::Label, "9. IPv6 prefix:", 154, 215, 48, 8, 0},
    {1114, K::Edit, "", 210, 212, 97, 12, RIGHT},
    {NO_ID, K::Label, "10. IPv6 gateway:", 153, 232, 61, 8, 0},
    {1115, K::Edit, "", 217, 228, 90, 12, RIGHT},
    {NO_ID, K::Label, "11. Port enable:", 153, 248, 53, 8, 0},
    {NO_ID, K::Label, "0 = Disable; 1 = Enable; 2 = Hold", 164, 259, 108, 8, 0},
    {1112, K::Edit, "", 279, 246, 28, 12, RIGHT},
    {1116, K::PushButton, "", 308, 246, 16, 13, 0},
    {NO_ID, K::Label, "12. Channel satus:", 153, 275, 62, 8, 0},
    {NO_ID, K::Label, "0 = Settings valid; 1 = Total configured bitrate exceeded", 164, 285, 184, 8, 0},
    {1141, K::Edit, "", 279, 271, 28, 12, RIGHT},
    {1021, K::PushButton, "Change", 308, 169, 39, 72, 0},

    // Cat 0x83 - ASI input
    {NO_ID, K::GroupBox, "       Cat 0x83 - ASI input", 365, 160, 287, 151, 0},
    {1013, K::PushButton, "", 369, 158, 14, 12, 0},
    {1132, K::Combo, "", 454, 157, 20, 30, SORTED},
    {NO_ID, K::Label, "1. Packet size:", 371, 175, 48, 8, 0},
    {NO_ID, K::Label, "0 = 188; 1 = 204", 380, 187, 56, 8, 0},
    {1082, K::Edit, "", 440, 174, 30, 12, RIGHT},
    {1084, K::PushButton, "", 470, 174, 16, 13, 0},
    {NO_ID, K::Label, "2. Phys. port:", 371, 201, 46, 8, 0},
    {1081, K::Edit, "", 440, 197, 30, 12, RIGHT},
    {NO_ID, K::Label, "3. Status:", 371, 217, 33, 8, 0},
    {NO_ID, K::Label, "0 = Valid; 1 = No carrier; 2 = No lock", 376, 227, 119, 8, 0},
    {1083, K::Edit, "", 440, 213, 30, 12, RIGHT},
    {NO_ID, K::Label, "4. TS rate:", 371, 240, 36, 8, 0},
    {NO_ID, K::Label, "bps", 472, 240, 12, 8, 0},
    {1085, K::Edit, "", 418, 237, 52, 12, RIGHT},
    {NO_ID, K::Label, "5. #Valid:", 371, 256, 32, 8, 0},
    {1086, K::Edit, "", 418, 252, 52, 12, RIGHT},
    {1142, K::PushButton, "", 471, 252, 14, 12, 0},
    {NO_ID, K::Label, "6. #Violations:", 371, 272, 48, 8, 0},
    {1087, K::Edit, "", 418, 268, 52, 12, RIGHT},
    {1143, K::PushButton, "", 471, 268, 14, 12, 0},
    {NO_ID, K::Label, "8. Enable:", 372, 288, 34, 8, 0},
    {NO_ID, K::Label, "0 = Disable; 1 = Enable; 2 = Hold", 375, 298, 108, 8, 0},
    {1128, K::Edit, "", 440, 284, 30, 12, RIGHT},
    {1127, K::PushButton, "", 470, 283, 16, 13, 0},
    {NO_ID, K::Label, "9. Polarity:", 497, 176, 36, 8, 0},
    {NO_ID, K::Label, "0 = Automatic; 1 = Normal; 2 = Inverted", 505, 188, 132, 8, 0},
    {1124, K::Edit, "", 582, 174, 30, 12, RIGHT},
    {1125, K::PushButton, "", 612, 173, 16, 13, 0},
    {NO_ID, K::Label, "10. Max. bitrate:", 495, 201, 56, 8, 0},
    {NO_ID, K::Label, "Mbps", 632, 201, 18, 8, 0},
    {1126, K::Edit, "", 582, 197, 30, 12, RIGHT},
    {1123, K::PushButton, "", 612, 196, 16, 13, 0},
    {NO_ID, K::Label, "11. Current state:", 495, 217, 60, 8, 0},
    {NO_ID, K::Label, "0 = InAct; 1 = Active", 506, 227, 70, 8, 0},
    {1129, K::Edit, "", 582, 213, 30, 12, RIGHT},
    {NO_ID, K::Label, "12. Det. Polarity:", 494, 239, 56, 8, 0},
    {NO_ID, K::Label, "0 = Unknown; 1 = Normal; 2 = Inverted", 506, 250, 130, 8, 0},
    {1101, K::Edit, "", 582, 235, 30, 12, RIGHT},
    {NO_ID, K::Label, "13. Det. packet size:", 495, 264, 68, 8, 0},
    {NO_ID, K::Label, "0 = Unknown; 1 = 188 byte; 2 = 204 byte", 508, 275, 137, 8, 0},
    {1130, K::Edit, "", 582, 261, 30, 12, RIGHT},
    {NO_ID, K::Label, "14. #Dropped:", 492, 287, 49, 8, 0},
    {NO_ID, K::Label, "Input bitrate exceeds max bitrate setting", 510, 298, 133, 8, 0},
    {1131, K::Edit, "", 550, 284, 61, 12, RIGHT},
    {1144, K::PushButton, "", 612, 284, 14, 12, 0},

    // Cat 0x82 - IP transmit settings
    {NO_ID, K::GroupBox, "       Cat 0x82 - IP transmit settings", 7, 316, 645, 75, 0},
    {1080, K::PushButton, "", 12, 314, 14, 12, 0},
    {1134, K::Combo, "", 131, 314, 22, 30, SORTED},
    {NO_ID, K::Label, "3. FEC enable:", 14, 331, 48, 8, 0},
    {1059, K::Edit, "", 73, 329, 30, 12, RIGHT},
    {1063, K::PushButton, "", 103, 329, 16, 13, 0},
    {NO_ID, K::Label, "4. FEC #cols:", 14, 346, 44, 8, 0},
    {1061, K::Edit, "", 73, 344, 30, 12, RIGHT},
    {1064, K::PushButton, "", 103, 344, 16, 13, 0},
    {NO_ID, K::Label, "5. FEC #rows:", 14, 361, 48, 8, 0},
    {1065, K::Edit, "", 73, 359, 30, 12, RIGHT},
    {1066, K::PushButton, "", 103, 359, 16, 13, 0},
    {NO_ID, K::Label, "6. IPv4:", 130, 331, 27, 8, 0},
    {1067, K::Edit, "", 157, 329, 68, 12, RIGHT},
    {1068, K::PushButton, "", 226, 329, 16, 13, 0},
    {NO_ID, K::Label, "7. IP addr status:", 129, 346, 58, 8, 0},
    {NO_ID, K::Label, "0 = Dest. IP address resolved", 139, 357, 97, 8, 0},
    {NO_ID, K::Label, "1 = Failed to resolve", 139, 367, 67, 8, 0},
    {1069, K::Edit, "", 195, 344, 30, 12, RIGHT},
    {NO_ID, K::Label, "8. UDP port:", 250, 331, 41, 8, 0},
    {1070, K::Edit, "", 308, 329, 30, 12, RIGHT},
    {1071, K::PushButton, "", 338, 329, 16, 13, 0},
    {NO_ID, K::Label, "9. #TP per IP:", 250, 346, 47, 8, 0},
    {1072, K::Edit, "", 308, 344, 30, 12, RIGHT},
    {1073, K::PushButton, "", 338, 344, 16, 13, 0},
    {NO_ID, K::Label, "10. Protocol:", 250, 361, 42, 8, 0},
    {NO_ID, K::Label, "0 = UDP; 1 = RTP", 262, 372, 58, 8, 0},
    {1074, K::Edit, "", 308, 359, 30, 12, RIGHT},
    {1075, K::PushButton, "", 338, 359, 16, 13, 0},
    {NO_ID, K::Label, "11. Index:", 369, 331, 35, 8, 0},
    {1076, K::Edit, "", 440, 328, 30, 12, RIGHT},
    {NO_ID, K::Label, "12. Input type:", 368, 346, 50, 8, 0},
    {1077, K::Edit, "", 440, 344, 30, 12, RIGHT},
    {NO_ID, K::Label, "13. Time to live:", 368, 361, 52, 8, 0},
    {NO_ID, K::Label, "TTL range: 0..255", 375, 372, 59, 8, 0},
    {1078, K::Edit, "", 440, 359, 30, 12, RIGHT},
    {1079, K::PushButton, "", 470, 359, 16, 13, 0},
    {NO_ID, K::Label, "14. IPv6:", 482, 332, 31, 8, 0},
    {1060, K::Edit, "", 512, 330, 119, 12, RIGHT},
    {1062, K::PushButton, "", 632, 330, 16, 13, 0},
    {NO_ID, K::Label, "15. FEC dimension:", 482, 347, 62, 8, 0},
    {NO_ID, K::Label, "0 = 1D; 1 = 2D", 491, 358, 50, 8, 0},
    {1121, K::Edit, "", 582, 346, 49, 12, RIGHT},
    {1122, K::PushButton, "", 632, 346, 16, 13, 0},

    // Cat 0x86 - Firmware upgrade, and the logo beside it
    {NO_ID, K::GroupBox, "Cat 0x86 - Firmware upgrade", 130, 398, 522, 37, 0},
    {1095, K::PushButton, "Select", 131, 412, 38, 12, 0},
    {1096, K::Edit, "", 173, 413, 280, 12, RO},
    {NO_ID, K::Label, "Parts:", 473, 414, 20, 8, 0},
    {1098, K::Edit, "", 493, 412, 30, 12, RO | RIGHT},
    {1097, K::PushButton, "Upgrade", 543, 412, 50, 12, 0},
    {1094, K::Picture, "Quorvel", 15, 399, 104, 37, 0},
};

// Change IP Address
constexpr DlgControl CHANGE_IP_ADDRESS[] = {
    {NO_ID, K::GroupBox, "IP assignment", 7, 6, 155, 34, 0},
    {1109, K::RadioButton, "Use DHCP", 16, 18, 48, 10, GROUP},
    {1110, K::RadioButton, "Use static IP address", 69, 18, 83, 10, 0},
    {NO_ID, K::GroupBox, "IP version", 167, 6, 137, 34, 0},
    {1117, K::RadioButton, "IPv4", 180, 18, 31, 10, GROUP},
    {1118, K::RadioButton, "IPv6", 213, 18, 31, 10, 0},
    {1119, K::RadioButton, "IPv4 + IPv6", 246, 18, 55, 10, 0},
    {1108, K::GroupBox, "Static IP Address", 7, 41, 297, 60, 0},
    {1105, K::Label, "IPv4 address:", 25, 55, 46, 8, 0},
    {1102, K::Edit, "", 75, 53, 60, 12, RIGHT},
    {1106, K::Label, "Subnet mask:", 25, 70, 44, 8, 0},
    {1103, K::Edit, "", 75, 68, 60, 12, RIGHT},
    {1107, K::Label, "Gateway:", 25, 85, 32, 8, 0},
    {1104, K::Edit, "", 75, 83, 60, 12, RIGHT},
    {1135, K::Label, "IPv6 address:", 144, 55, 46, 8, 0},
    {1138, K::Edit, "", 192, 53, 110, 12, RIGHT},
    {1136, K::Label, "IPv6 prefix:", 144, 70, 39, 8, 0},
    {1139, K::Edit, "", 258, 68, 44, 12, RIGHT},
    {1137, K::Label, "IPv6 gateway:", 144, 85, 48, 8, 0},
    {1140, K::Edit, "", 192, 83, 109, 12, RIGHT},
    // Says which field OK refused.
    {1146, K::Label, "", 7, 110, 188, 8, 0},
    {1, K::DefPushButton, "OK", 197, 107, 50, 14, 0},
    {2, K::PushButton, "Cancel", 255, 107, 50, 14, 0},
};

// About box
constexpr DlgControl ABOUT_BOX[] = {
    {NO_ID, K::Icon, "128", 14, 14, 20, 20, 0},
    {1111, K::Label, "Xrn5816Util, Version 1.0", 40, 15, 114, 8, 0},
    {NO_ID, K::Label, "Utility to view the status and control the", 40, 30, 147, 8, 0},
    {NO_ID, K::Label, "parameters of the XRN-5816", 40, 40, 147, 8, 0},
    {1, K::DefPushButton, "OK", 170, 77, 50, 14, 0},
};

// Each row is id, title, width, height and control table. The size has to cover the controls: in
// the main window the widest group box ends at 7 + 645 = 652 of 659, and in the About box OK ends
// at 170 + 50 = 220 of 227 and at 77 + 14 = 91 of 98. Control ids are unique only within one
// template: 1102 to 1104 occur in both 102 and 135, and OK is 1 in both 135 and 100. A control
// must therefore be looked up inside its own dialog.
constexpr DlgTemplate TEMPLATES[] = {
    {102, "XRN-5816 Utility - View Status and Control Parameters", 659, 449, MAIN_WINDOW},
    {135, "Change IP Address", 315, 128, CHANGE_IP_ADDRESS},
    {100, "About Xrn5816Util", 227, 98, ABOUT_BOX},
};

} // namespace

// Walks the table in order and returns a pointer to the matching row itself, not to a copy. The
// row is constant data that lasts as long as the program, so callers may keep the pointer and must
// not delete it. With id 135 the first row, 102, fails the test and the second is returned; with
// id 101 all three fail and the result is null.
const DlgTemplate *FindDialogTemplate(int id)
{
    // The templates are compiled-in constants and need no registration themselves; the call
    // readies the image files for whoever builds a dialog from the result. It runs before the
    // search, so even a lookup that fails registers them. The work is done once, behind a static
    // local, and later lookups pay only for the check.
    EnsureAppResources();
    // The loop variable has to be a reference: a copy would end with its pass of the loop, and the
    // address returned below would point to a dead object.
    for (const DlgTemplate &dlgTemplate : TEMPLATES) {
        // The first match wins, so template ids must stay unique: a second row with an id used
        // above it would never be returned.
        if (dlgTemplate.id == id)
            return &dlgTemplate;
    }
    // An unknown id is an ordinary result and not an error, so nothing is reported here and the
    // caller has to test the pointer before using it, as the AboutDlg constructor does before it
    // passes the template to BuildDialog by reference.
    return nullptr;
}
