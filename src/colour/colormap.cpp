/*
 * Holds fifteen preset colour sequences as text and turns a chosen one into an image palette.
 * getColorMap checks a map number and picks its sequence; allocateColorMap empties the palette,
 * has the shared slots filled first, then parses neighbouring colours and lets makeColors append
 * the blend between them. The order matters, because ramp entries take whatever slots come after
 * the shared ones. The caller's image record supplies the wanted ramp length and may come back
 * with a larger one.
 */
#include "colour/colormap.h"

#include <climits>
#include <cmath>
#include <cstdlib>

// Each text must be one that string2color accepts, and the closing nullptr is what
// allocateColorMap counts up to. The extern declarations in the included header give these const
// arrays external linkage.
const char* const blackbody[] = {"black", "darkred", "orange", "yellow", "white", nullptr};
const char* const spectrum[] = {"darkred", "red", "orange", "yellow", "green", "blue", "darkblue", "violet", nullptr};
const char* const redgreen[] = {"red", "darkred", "black", "darkgreen", "green", nullptr};
const char* const greenred[] = {"green", "darkgreen", "black", "darkred", "red", nullptr};
const char* const twocolorarray[] = {"green", "yellow", "red", nullptr};
// The lightest colour is the fifth of nine here and in the next four maps, so it falls mid-ramp.
const char* const quorindiv1[] = {"179:66:3",    "224:130:20",  "253:184:99",  "254:224:182", "247:247:247",
                                  "216:218:235", "178:171:210", "128:115:172", "73:29:130",   nullptr};
const char* const quorindiv2[] = {"140:81:10",   "191:129:45",  "223:194:125", "246:232:195", "245:245:245",
                                  "199:234:229", "128:205:193", "53:151:143",  "1:102:94",    nullptr};
const char* const quorindiv3[] = {"99:27:121",   "153:112:171", "194:165:207", "231:212:232", "247:247:247",
                                  "217:240:211", "168:216:183", "90:174:97",   "27:120:55",   nullptr};
const char* const quorindiv4[] = {"178:0:32",    "215:109:80",  "244:165:130", "253:219:199", "255:255:255",
                                  "224:224:224", "186:186:186", "135:135:135", "77:77:77",    nullptr};
const char* const quorindiv5[] = {"215:48:39",   "244:109:67",  "253:174:97", "254:224:139", "255:255:191",
                                  "217:239:139", "166:217:106", "102:189:99", "17:147:82",   nullptr};
// This map and the four after it run from light to dark; a negative map number gives dark to
// light.
const char* const quorinseq1[] = {"255:255:217", "237:248:177", "199:233:180", "127:205:187", "65:182:196",
                                  "29:145:192",  "56:108:176",  "37:52:148",   "8:29:88",     nullptr};
const char* const quorinseq2[] = {"255:247:251", "236:226:240", "208:209:230", "166:189:219", "103:169:207",
                                  "54:144:192",  "2:129:138",   "1:108:89",    "1:70:54",     nullptr};
const char* const quorinseq3[] = {"247:244:249", "231:225:239", "217:197:224", "206:161:206", "224:113:182",
                                  "231:29:133",  "199:1:82",    "152:0:67",    "103:0:31",    nullptr};
const char* const quorinseq4[] = {"255:247:236", "254:237:209", "254:217:165", "253:191:111", "254:166:64",
                                  "242:124:1",   "204:93:3",    "153:63:6",    "102:55:10",   nullptr};
const char* const quorinseq5[] = {"255:245:240", "254:224:210", "252:192:167", "251:154:122", "251:116:83",
                                  "239:71:53",   "203:24:29",   "153:14:21",   "103:0:13",    nullptr};

const char* const* getColorMap(int colorMap) {
  // Position decides the public number: map n is at n - 1, so a reordering changes what users'
  // numbers select.
  static const char* const* const maps[] = {blackbody,  spectrum,   redgreen,   greenred,   twocolorarray,
                                            quorindiv1, quorindiv2, quorindiv3, quorindiv4, quorindiv5,
                                            quorinseq1, quorinseq2, quorinseq3, quorinseq4, quorinseq5};
  // colorError does not return, so the index below stays within 0..14.
  if (colorMap < 1 || colorMap > 15) colorError(invalid);
  return maps[colorMap - 1];
}

void allocateColorMap(gdImagePtr img, const colorV_T* backgroundColor, const colorV_T* missingColor, int colorMap,
                      MATRIXINFO_T* matrixInfo) {
  colorv_ptr startColour(initColorVByName(rgbcolor));
  colorv_ptr endColour(initColorVByName(rgbcolor));
  // INT_MIN has no positive counterpart; 0 is refused the same way.
  int mapNumber = colorMap == INT_MIN ? 0 : std::abs(colorMap);
  const char* const* map = getColorMap(mapNumber);

  // gdImageColorAllocate reuses the lowest open slot, so opening all of them makes the next
  // allocations start at 0.
  for (int i = 0; i < gdMaxColors; ++i) gdImageColorDeallocate(img, i);
  allocateFixedColors(img, backgroundColor, missingColor);

  int nummapcols = 0;
  while (map[nummapcols] != nullptr) ++nummapcols;
  // Guarantees at least one entry per step: 2 colours on a nine-colour map become 9.
  if (matrixInfo->numColors < nummapcols) matrixInfo->numColors = nummapcols;
  // Rounded up: 64 colours on the five of blackbody give ceil(12.8) = 13, hence segments of 13,
  // 13, 13 and 14 entries.
  int numcolorsPerStep =
      static_cast<int>(std::ceil(static_cast<double>(matrixInfo->numColors) / static_cast<double>(nummapcols)));

  // Each segment stops one step short of its end colour, where the next one
  // begins; only the last segment reaches the final map colour.
  for (int i = 0; i + 1 < nummapcols; ++i) {
    // With five colours a negative number walks 4 to 3 first and 1 to 0 last.
    int from = colorMap < 0 ? nummapcols - 1 - i : i;
    int to = colorMap < 0 ? nummapcols - 2 - i : i + 1;
    string2color(map[from], startColour.get());
    string2color(map[to], endColour.get());
    int sr, sg, sb, er, eg, eb;
    color2rgb(startColour.get(), &sr, &sg, &sb);
    color2rgb(endColour.get(), &er, &eg, &eb);
    // The extra position stands for the end colour, so getStepSize divides by numcolorsPerStep.
    // Red from 0 to 128 in 13 steps rises by about 9.85 per entry.
    int steps = numcolorsPerStep + 1;
    int count = i + 2 == nummapcols ? numcolorsPerStep + 1 : numcolorsPerStep;
    makeColors(img, sr, sg, sb, getStepSize(sr, er, steps), getStepSize(sg, eg, steps), getStepSize(sb, eb, steps),
               count);
  }
}
