// Calls into engine_testimp.dll through its import cells: TargetA through both descriptors.
extern "C" int TargetA();
extern "C" int TargetA2(); // TargetA, through the upper-case descriptor
extern "C" int TargetB();
extern "C" int TargetA3(); // TargetA again, a second cell in the lower-case descriptor

extern "C" __declspec(dllexport) int CallA() { return TargetA(); }
extern "C" __declspec(dllexport) int CallA2() { return TargetA2(); }
extern "C" __declspec(dllexport) int CallB() { return TargetB(); }
extern "C" __declspec(dllexport) int CallA3() { return TargetA3(); }
