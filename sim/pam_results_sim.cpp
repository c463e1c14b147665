// Stands in for the RADIUS and Unix PAM modules that run before pam_vrex on a unit: it
// leaves in the PAM handle what they leave there. Arguments (each optional):
//   rad=N        "rad_setcred_return" (9, PAM_AUTHINFO_UNAVAIL: the server was not reached)
//   unix=N       "unix_setcred_return"
//   rad_user=S   "rad_authed_user", the name the RADIUS server authenticated
//   ret=N        what its own entries answer (PAM_IGNORE when absent)
// The data is set by the auth and session entries alike, so a stack of either kind sees it.
#include <cstdlib>
#include <cstring>
#include <security/pam_modules.h>
#include <string>

namespace {

void free_data(pam_handle_t *, void *data, int) { std::free(data); }

int set_int(pam_handle_t *pamh, const char *name, const char *value)
{
    int *p = static_cast<int *>(std::malloc(sizeof(int)));
    if (p == nullptr)
        return PAM_BUF_ERR;
    *p = std::atoi(value);
    return pam_set_data(pamh, name, p, free_data);
}

int set_text(pam_handle_t *pamh, const char *name, const char *value)
{
    char *p = strdup(value);
    if (p == nullptr)
        return PAM_BUF_ERR;
    return pam_set_data(pamh, name, p, free_data);
}

int leave_results(pam_handle_t *pamh, int argc, const char **argv)
{
    int ret = PAM_IGNORE;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = arg.substr(0, eq);
        const char *value = argv[i] + eq + 1;
        int rc = PAM_SUCCESS;
        if (key == "rad")
            rc = set_int(pamh, "rad_setcred_return", value);
        else if (key == "unix")
            rc = set_int(pamh, "unix_setcred_return", value);
        else if (key == "rad_user")
            rc = set_text(pamh, "rad_authed_user", value);
        else if (key == "ret")
            ret = std::atoi(value);
        if (rc != PAM_SUCCESS)
            return rc;
    }
    return ret;
}

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return leave_results(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *, int, int, const char **) { return PAM_IGNORE; }

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return leave_results(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return leave_results(pamh, argc, argv);
}

}  // extern "C"
