// Linked into the one-shot tools that sim/unit and the tests run many times per unit start
// (register and GPIO pokes, image and script library writers). They run for a fraction of
// a second and hold nothing past their exit, so the leak check at exit is left out: it cost
// each run more than the run itself. Address and undefined-behaviour checks stay on.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
