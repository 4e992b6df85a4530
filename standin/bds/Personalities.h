// The stand-in IDE's personality services (delphi/PersonalityServices.h): the personalities bds.exe
// runs with and their traits. Delphi holds only the Delphi help trait {914E82DB-...}, whose object
// also answers the inspector's help trait {E5C7F259-...}; C++Builder holds {E5C7F259-...} itself.
#pragma once
#include <string>
#include <vector>

namespace bds {

// The personalities selected ("Delphi", "CBuilder"), set once at start-up.
void SetPersonalities(const std::vector<std::wstring>& Selected);
// The services' method table (the face is the service provider's).
const void* const* PersonalityServicesTable();
// F1 in the object inspector on Keyword: the help trait of the first personality asked.
std::wstring InspectorHelp(const std::wstring& Keyword);

}  // namespace bds
