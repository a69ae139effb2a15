// Report texts written as the PortaCount software lays a report out, for the parser's tests and
// benchmarks.
#pragma once

#include <string>

namespace sealbook::test {

// One complete report: every label, seven exercise rows, overall result.
inline const std::string kCanonicalReport =
    "FIT TEST REPORT\n"
    "ID NUMBER 40217\n"
    "LAST NAME Okafor\n"
    "FIRST NAME Grace\n"
    "COMPANY Northwind Fabrication   FILTER P100\n"
    "LOCATION Plant 2   HEAD WEAR NONE\n"
    "EYEWEAR NO\n"
    "TEST DATE 14/03/2024 09:42\n"
    "DUE DATE 14/03/2025\n"
    "NOTE Annual retest\n"
    "FIT TEST OPERATOR DATE\n"
    "Sam Whitaker   14/03/2024\n"
    "PORTACOUNT S/N 80301234\n"
    "N95-COMPANION\u2122 No\n"
    "RESPIRATOR Moldex 7000 Series Half Facepiece   PROTOCOL OSHA Standard\n"
    "MANUFACTURER Moldex\n"
    "MODEL 7002\n"
    "MASK STYLE Half Face APPROVAL TC-84A-0008\n"
    "MASK SIZE Medium\n"
    "PASS LEVEL 100\n"
    "EFFICIENCY<99% No\n"
    "EXERCISE  DURATION  FIT FACTOR  PASS\n"
    "NORMAL BREATHING 60 200 Yes\n"
    "DEEP BREATHING 60 185 Yes\n"
    "HEAD SIDE TO SIDE 60 170 Yes\n"
    "HEAD UP AND DOWN 60 162 Yes\n"
    "TALK OUT LOUD 60 155 Yes\n"
    "BENDING OVER 60 148 No\n"
    "NORMAL BREATHING 60 199 Yes\n"
    "OVERALL FIT FACTOR 172 Yes\n";

// The smallest text that passes validation without warnings: the six required fields and the
// six exercise rows. Tests append to it to add one more field.
inline const std::string kMinimalReport =
    "ID NUMBER 1001\n"
    "LAST NAME Diaz\n"
    "FIRST NAME Ana\n"
    "TEST DATE 03/04/2024\n"
    "RESPIRATOR Half Facepiece\n"
    "NORMAL BREATHING 60 120 Yes\n"
    "DEEP BREATHING 60 130 Yes\n"
    "HEAD SIDE TO SIDE 60 140 Yes\n"
    "HEAD UP AND DOWN 60 150 Yes\n"
    "TALK OUT LOUD 60 160 Yes\n"
    "BENDING OVER 60 170 No\n"
    "OVERALL FIT FACTOR 145 Pass\n";

}  // namespace sealbook::test
