// Stand-in for the in-stream ad status probe: ads look available.
window.google_ad_status = 1;
